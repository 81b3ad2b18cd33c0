// Lumenwick: tells the application which window is in front. It exports one object on GNOME
// Shell's own connection to the session bus, /com/lumenwick/Foreground, whose FocusChanged
// signal carries the focused window's application id, WM_CLASS, WM_CLASS instance and process
// id, and whose GetFocus method answers the same; Stopped says that it was turned off.

const FOREGROUND_XML = `<node>
  <interface name="com.lumenwick.Foreground">
    <method name="GetFocus">
      <arg type="s" name="app_id" direction="out"/>
      <arg type="s" name="wm_class" direction="out"/>
      <arg type="s" name="wm_instance" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
    </method>
    <signal name="FocusChanged">
      <arg type="s" name="app_id"/>
      <arg type="s" name="wm_class"/>
      <arg type="s" name="wm_instance"/>
      <arg type="u" name="pid"/>
    </signal>
    <signal name="Stopped"/>
  </interface>
</node>`;

class Foreground {
  enable() {
    this._object = Gio.DBusExportedObject.wrapJSObject(FOREGROUND_XML, this);
    this._object.export(Gio.DBus.session, '/com/lumenwick/Foreground');
    this._focusId = global.display.connect('notify::focus-window', () => this._changed());
    this._changed();
  }

  disable() {
    global.display.disconnect(this._focusId);
    this._object.emit_signal('Stopped', null);
    this._object.unexport();
    this._object = null;
  }

  _facts() {
    const window = global.display.focus_window;
    if (!window)
      return ['', '', '', 0];
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    let id = app ? app.get_id() || '' : '';
    // A window that belongs to no desktop entry gets a made-up "window:N" app.
    if (id.startsWith('window:'))
      id = '';
    if (id.endsWith('.desktop'))
      id = id.slice(0, -'.desktop'.length);
    if (!id)
      id = window.get_gtk_application_id() || window.get_sandboxed_app_id() || '';
    const pid = window.get_pid();
    return [id, window.get_wm_class() || '', window.get_wm_class_instance() || '',
      pid > 0 ? pid : 0];
  }

  GetFocus() {
    return this._facts();
  }

  _changed() {
    if (this._object)
      this._object.emit_signal('FocusChanged', new GLib.Variant('(sssu)', this._facts()));
  }
}
