// Lumenwick: tells the application which window is in front. Loaded into KWin over its D-Bus
// scripting interface while Lumenwick runs, and unloaded when it stops. Each activation calls
// Lumenwick's object on the session bus (named by its unique name, filled in when the script is
// written) with the window's desktop-file name, resource class, resource name and process id.
"use strict";

const LUMENWICK = "@LUMENWICK_BUS_NAME@";
const PATH = "/com/lumenwick/Foreground";
const INTERFACE = "com.lumenwick.Foreground";

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

function tell(method, client) {
  if (!client) {
    callDBus(LUMENWICK, PATH, INTERFACE, method, "", "", "", "0");
    return;
  }
  callDBus(LUMENWICK, PATH, INTERFACE, method, text(client.desktopFileName),
           text(client.resourceClass), text(client.resourceName), text(client.pid));
}

workspace.clientActivated.connect(function (client) { tell("Activated", client); });
tell("Front", workspace.activeClient);
