// What differs between platforms, decided from the web view's user agent alone. A Linux desktop
// gets the forms of a PC: Ctrl chords, the system tray, and opaque surfaces (without a
// compositor a translucent window draws black).

/**
 * @typedef {object} PlatformForms
 * @property {boolean} isWindows the user agent names Windows
 * @property {boolean} isLinux the user agent names Linux (and not Android)
 * @property {boolean} opaqueSurfaces the popover and the settings panel are drawn opaque
 * @property {string} trayPlaceName where the status icon lives: "system tray" or "menu bar"
 * @property {string} quitShortcut "Ctrl Q" or "⌘Q"
 * @property {string} reportsShortcut "Ctrl R" or "⌘R"
 * @property {string} platformTag the Wall link's source tag
 */

/**
 * @param {string} userAgent
 * @returns {PlatformForms}
 */
export function platformForms(userAgent) {
  const isWindows = userAgent.includes("Windows");
  const isLinux = /Linux/.test(userAgent) && !/Android/.test(userAgent);
  const pc = isWindows || isLinux;
  const quitShortcut = pc ? "Ctrl Q" : "⌘Q";
  let platformTag = "desktop_app";
  if (/Windows/i.test(userAgent)) platformTag = "windows_app";
  else if (/Macintosh|Mac OS X/i.test(userAgent)) platformTag = "macos_app";
  return {
    isWindows,
    isLinux,
    opaqueSurfaces: pc,
    trayPlaceName: pc ? "system tray" : "menu bar",
    quitShortcut,
    reportsShortcut: quitShortcut === "Ctrl Q" ? "Ctrl R" : "⌘R",
    platformTag,
  };
}

const forms = platformForms(globalThis.navigator?.userAgent ?? "");

export const isWindows = forms.isWindows;
export const isLinux = forms.isLinux;
export const trayPlaceName = forms.trayPlaceName;
export const quitShortcut = forms.quitShortcut;
export const reportsShortcut = forms.reportsShortcut;
export const platformTag = forms.platformTag;

// Before anything is drawn, so the first screen already has its surface.
if (forms.opaqueSurfaces && typeof document !== "undefined") {
  document.documentElement.classList.add("os-windows");
}
