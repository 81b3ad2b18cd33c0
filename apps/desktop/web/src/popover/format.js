// The small texts every popover screen shares: times of day, allowances, night counts, grace
// choices, application names, the settings' save-and-sync line and a failure's text. Pure
// functions of their arguments.

/** @typedef {import("../base/records.js").CatalogApp} CatalogApp */
/** @typedef {import("../base/records.js").SettingsSyncPayload} SettingsSyncPayload */

/**
 * A 24-hour time of day in 12-hour form: 21:00 gives "9:00 PM", 7 gives "7:00 AM". Empty or
 * missing gives the empty text; an hour that is not a number gives the input unchanged.
 * @param {string | null | undefined} time
 * @returns {string}
 */
export function formatTime12(time) {
  if (time === null || time === undefined || time === "") return "";
  const [hourPart, minutePart] = String(time).split(":");
  const hour = Number.parseInt(hourPart, 10);
  if (Number.isNaN(hour)) return String(time);
  const suffix = hour >= 12 ? "PM" : "AM";
  const minutes = (minutePart ?? "").padStart(2, "0");
  return `${hour % 12 || 12}:${minutes} ${suffix}`;
}

/**
 * "after 9 PM", "after 9:30 PM"; "after curfew" for a time that does not read as HH:MM.
 * @param {string | null | undefined} time
 * @returns {string}
 */
export function afterTimeLabel(time) {
  const match = typeof time === "string" ? /^(\d{1,2}):(\d{2})/.exec(time) : null;
  if (!match) return "after curfew";
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  const clock =
    minute === 0 ? `${hour % 12 || 12}` : `${hour % 12 || 12}:${String(minute).padStart(2, "0")}`;
  return `after ${clock} ${hour < 12 ? "AM" : "PM"}`;
}

/**
 * @param {string | null | undefined} time the end of the downtime window
 * @returns {string} "See you at 6:00 AM." or "See you in the morning."
 */
export function seeYouText(time) {
  return time ? `See you at ${formatTime12(time)}.` : "See you in the morning.";
}

/**
 * @param {number} overrides
 * @param {number} pauses
 * @returns {string} "1 override left this month · 4 pauses left this month"
 */
export function allowanceLine(overrides, pauses) {
  return (
    `${overrides} ${overrides === 1 ? "override" : "overrides"} left this month · ` +
    `${pauses} ${pauses === 1 ? "pause" : "pauses"} left this month`
  );
}

/** @param {number} count @returns {string} "1 night", "0 nights" */
export function nightsText(count) {
  return `${count} ${count === 1 ? "night" : "nights"}`;
}

/**
 * The listed value nearest to x; on a tie the earlier one stays.
 * @param {number} x
 * @param {readonly number[]} choices
 * @returns {number}
 */
export function nearestChoice(x, choices) {
  let best = choices[0];
  for (const choice of choices) {
    if (Math.abs(choice - x) < Math.abs(best - x)) best = choice;
  }
  return best;
}

/** The grace periods the Duzudi pane offers, in seconds. */
export const GRACE_CHOICES = Object.freeze([60, 120, 180, 300]);

/**
 * The grace option that stands for a mode and a number of seconds: "none" in Hardcore, else the
 * nearest of 60, 120, 180 and 300.
 * @param {string | null | undefined} mode
 * @param {number} seconds
 * @returns {"none" | number}
 */
export function graceChoice(mode, seconds) {
  if (mode === "Hardcore") return "none";
  return nearestChoice(seconds, GRACE_CHOICES);
}

/**
 * The popover's name for an application: the catalog's name when it lists the identifier, else a
 * name made from the identifier (Code.exe gives "Code", com.googlecode.iterm2 gives "Iterm2"),
 * else the identifier as it is.
 * @param {string} id
 * @param {readonly CatalogApp[] | null | undefined} catalog
 * @returns {string}
 */
export function appDisplayName(id, catalog) {
  const known = (catalog ?? []).find((app) => app.bundle_id === id || app.name === id);
  if (known) return known.name;
  const upperFirst = (/** @type {string} */ text) => text.charAt(0).toUpperCase() + text.slice(1);
  if (/\.exe$/i.test(id)) return upperFirst(id.slice(0, -4));
  if (id.includes(".") && !id.includes(" ")) {
    const last = id.slice(id.lastIndexOf(".") + 1);
    const name = last === "" ? id : last;
    return name.charAt(0).toUpperCase() + name.slice(1).toLowerCase();
  }
  return id;
}

/**
 * Where the system keeps its notification switches, for the Notifications pane.
 * @param {boolean} windowsForm true on Windows
 * @param {boolean} [linuxForm] true on a Linux desktop, whose settings name it on their own
 * @returns {string}
 */
export function notificationSettingsPath(windowsForm, linuxForm = false) {
  if (linuxForm) return "Settings → Notifications";
  return windowsForm ? "Settings → System → Notifications" : "System Settings → Notifications";
}

/**
 * The Duzudi pane's save-and-sync line: the save state first, then the account's sync state.
 * @param {string} saveState "idle", "saving", "saved" or "error"
 * @param {SettingsSyncPayload | null | undefined} sync
 * @returns {string}
 */
export function syncStatusText(saveState, sync) {
  if (saveState === "saving") return "Saving…";
  if (saveState === "saved") return "Saved";
  if (saveState === "error" || !sync) return "";
  switch (sync.status) {
    case "offline":
      return "Offline — will sync";
    case "updated_elsewhere":
      return "Updated from another device";
    case "pending_after_curfew":
      return "Will sync after tonight's curfew";
    case "locked":
      return sync.locked_until
        ? `Locked until ${sync.locked_until} — curfew is running on another device`
        : "Locked — curfew is running on another device";
    default:
      return "";
  }
}

/**
 * @param {string | null | undefined} status a settings-sync status
 * @returns {boolean} whether the configuration changed elsewhere and is read again
 */
export function needsConfigReload(status) {
  return status === "updated_elsewhere" || status === "locked";
}

/** @param {string} saveState @returns {boolean} */
export const isSaving = (saveState) => saveState === "saving";

/** @param {unknown} a @param {unknown} b @returns {boolean} */
export const differs = (a, b) => a !== b;

/** @param {unknown} err @returns {string} a failure's text as the page shows it */
export function errorText(err) {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
