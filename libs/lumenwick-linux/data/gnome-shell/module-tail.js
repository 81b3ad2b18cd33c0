
export default class LumenwickForeground extends Extension {
  enable() {
    this._foreground = new Foreground();
    this._foreground.enable();
  }

  disable() {
    this._foreground.disable();
    this._foreground = null;
  }
}
