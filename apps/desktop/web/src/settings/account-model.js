// The Account & sync pane's texts from the account's names and the streak, as pure functions.

/** @typedef {import("../base/records.js").WallSettingsPayload} WallSettingsPayload */

export const DISCONNECT_FAILED_PREFIX = "Sign out failed: ";

/**
 * @param {unknown} value
 * @returns {string | null} the text, or null when it is absent or empty
 */
const present = (value) => (typeof value === "string" && value !== "" ? value : null);

/**
 * @typedef {object} AccountTexts
 * @property {string} subtitle
 * @property {string} avatarLetter
 * @property {{kind: "handle" | "email" | "none", text: string}} label
 * @property {{kind: "email" | "streak", text: string}} sub
 */

/**
 * @param {Partial<WallSettingsPayload> | null | undefined} wall
 * @param {number | null | undefined} streak
 * @returns {AccountTexts}
 */
export function accountTexts(wall, streak) {
  const handle = present(wall?.handle);
  const email = present(wall?.email);
  let subtitle = "Signed in.";
  if (handle) subtitle = `Signed in as @${handle}.`;
  else if (email) subtitle = `Signed in as ${email}.`;
  const first = [...(handle ?? email ?? "")][0];
  const avatarLetter = first ? first.toUpperCase() : "?";
  /** @type {AccountTexts["label"]} */
  let label = { kind: "none", text: "Your account" };
  if (handle) label = { kind: "handle", text: `@${handle}` };
  else if (email) label = { kind: "email", text: email };
  const nights = typeof streak === "number" ? streak : 0;
  /** @type {AccountTexts["sub"]} */
  const sub =
    handle && email
      ? { kind: "email", text: email }
      : { kind: "streak", text: `${nights}-night streak` };
  return { subtitle, avatarLetter, label, sub };
}
