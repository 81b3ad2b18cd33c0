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

function tell(method, window) {
  if (!window) {
    callDBus(LUMENWICK, PATH, INTERFACE, method, "", "", "", "0");
    return;
  }
  callDBus(LUMENWICK, PATH, INTERFACE, method, text(window.desktopFileName),
           text(window.resourceClass), text(window.resourceName), text(window.pid));
}

// KWin 5 says "client", KWin 6 "window".
const activated = workspace.windowActivated !== undefined ? workspace.windowActivated
                                                          : workspace.clientActivated;
activated.connect(function (window) { tell("Activated", window); });
tell("Front", workspace.activeWindow !== undefined ? workspace.activeWindow
                                                   : workspace.activeClient);
