// The update flow's rules and texts, as pure functions of the popover's state.

/** @typedef {import("./state.js").PopoverState} PopoverState */

export const UPDATE_CHECK_PERIOD_MS = 6 * 60 * 60 * 1000;
export const UP_TO_DATE_SHOWN_MS = 1500;
export const CHECK_ERROR_SHOWN_MS = 2500;

export const INSTALL_HELD_TEXT =
  "Update installs once the current grace period ends -- restarting now would wipe the countdown.";

/**
 * Whether an install waits: during a grace countdown (running or paused), and during an override.
 * The restart after an install would lose the override: the driver brings back only a countdown,
 * so the resumed night starts without it, a watched application in front starts a new countdown,
 * and the override, already taken from the month's allowance, is gone with its remaining minutes.
 * @param {string | null | undefined} state the status's state
 * @returns {boolean}
 */
export function installHeld(state) {
  return state === "grace" || state === "overridden";
}

/**
 * Whether a check that downloaded an update installs it at once: only a timed one, and only when
 * nothing holds it.
 * @param {boolean} manual
 * @param {string | null | undefined} state
 */
export function installsAtOnce(manual, state) {
  return !manual && !installHeld(state);
}

/**
 * @param {PopoverState} state
 * @returns {boolean} whether the main screen shows the update card
 */
export function updateCardShown(state) {
  return (
    state.updateAvailable !== null && state.updateBannerDismissed !== state.updateAvailable.version
  );
}

/** @param {PopoverState} state @returns {"idle" | "pending" | "success" | "error"} the check button's label */
export function checkButtonState(state) {
  return state.checkingUpdates ? "pending" : state.checkUpdatesResultState;
}

/**
 * The About pane's update status line.
 * @param {PopoverState} state
 * @returns {{kind: "error" | "update" | "plain", text: string}}
 */
export function updateStatusLine(state) {
  if (state.updateError) return { kind: "error", text: state.updateError };
  if (state.updateAvailable) {
    return {
      kind: "update",
      text: `v${state.updateAvailable.version} ready — installs when you quit`,
    };
  }
  return { kind: "plain", text: state.upToDateMessage ? "You're up to date." : "" };
}
