// The Notifications pane: the quiet switch over the four kinds of desktop notification, the count
// of kinds that are on, and the test notification.

import {
  byId,
  getNotificationPrefs,
  html,
  sendTestNotification,
  setNotificationPrefs,
} from "../base/index.js";
import { notificationSettingsPath } from "../popover/format.js";
import { isLinux, isWindows } from "../popover/platform.js";
import { popoverState } from "../popover/state.js";
import {
  DEFAULT_PREFS,
  TEST_FAILED_FALLBACK,
  notificationKinds,
  onCountText,
  testNotificationMessage,
  withDefaults,
} from "./notifications-model.js";
import { asTextOrFallback, inputById, switchRow } from "./pieces.js";

/** @returns {import("../base/records.js").NotificationPrefs} */
const currentPrefs = () => popoverState.notificationPrefs ?? { ...DEFAULT_PREFS };

/** @returns {import("../base/html.js").Markup} the pane's markup from the preferences known last */
export function renderNotificationsPane() {
  const prefs = currentPrefs();
  const rows = notificationKinds.map((kind) =>
    switchRow({ id: kind.id, label: kind.label, sub: kind.sub, checked: prefs[kind.key] }),
  );
  const quiet = switchRow({
    id: "quietToggle",
    label: "Quiet notifications",
    sub: "Mutes everything below.",
    checked: prefs.quiet,
  });
  return html`<div class="settings-pane-title">Notifications</div><div class="settings-pane-sub">What Lumenwick is allowed to tell you. <span id="notifOnCount" style="color: var(--ink-3)">${onCountText(prefs)}</span></div><div class="settings-group">${quiet}</div><div class="settings-group${prefs.quiet ? " is-muted" : ""}" id="notificationTogglesGroup">${rows}</div><button type="button" class="btn btn-secondary btn-sm" id="testNotificationBtn">Send a test notification</button><div class="setting-note" id="notificationTestMessage"></div><div class="setting-note" id="notificationError" style="color: var(--fall-ink)"></div>`;
}

/** While quiet is on the four kinds are muted and disabled; they keep their own positions. */
function applyMuteRule() {
  const quiet = inputById("quietToggle")?.checked === true;
  document.getElementById("notificationTogglesGroup")?.classList.toggle("is-muted", quiet);
  for (const kind of notificationKinds) {
    const toggle = inputById(kind.id);
    if (toggle) toggle.disabled = quiet;
  }
}

function showCount() {
  const count = document.getElementById("notifOnCount");
  if (count) count.textContent = onCountText(currentPrefs());
}

/**
 * @param {string} id
 * @param {string} text
 */
function showNote(id, text) {
  const note = document.getElementById(id);
  if (note) note.textContent = text;
}

async function saveNotificationPrefs() {
  const stored = currentPrefs();
  const switched = (/** @type {string} */ id) => inputById(id)?.checked === true;
  const prefs = {
    quiet: switched("quietToggle"),
    cutoff: switched("cutoffToggle"),
    spotted: switched("spottedToggle"),
    milestones: switched("milestonesToggle"),
    account: switched("accountToggle"),
    permission_prompted: stored.permission_prompted,
    last_milestone_notified: stored.last_milestone_notified,
  };
  try {
    popoverState.notificationPrefs = withDefaults(await setNotificationPrefs(prefs));
    showCount();
    showNote("notificationError", "");
  } catch (err) {
    console.error("Failed to save notification prefs:", err);
    showNote("notificationError", asTextOrFallback(err));
  }
}

async function sendTest() {
  showNote("notificationTestMessage", "");
  showNote("notificationError", "");
  try {
    const sent = await sendTestNotification();
    showNote(
      "notificationTestMessage",
      testNotificationMessage(sent === true, notificationSettingsPath(isWindows, isLinux)),
    );
  } catch (err) {
    console.error("Failed to send test notification:", err);
    showNote("notificationError", asTextOrFallback(err, TEST_FAILED_FALLBACK));
  }
}

/** Loads the preferences into the switches and attaches the pane's handlers. */
export async function wireNotificationsPane() {
  // Found as drawn, before the preferences load (the pane may be left meanwhile).
  const quiet = /** @type {HTMLInputElement | null} */ (byId("quietToggle"));
  const toggles = notificationKinds.map(
    (kind) => /** @type {HTMLInputElement | null} */ (byId(kind.id)),
  );
  const testButton = byId("testNotificationBtn");
  try {
    popoverState.notificationPrefs = withDefaults(await getNotificationPrefs());
  } catch (err) {
    console.error("Failed to load notification prefs:", err);
    popoverState.notificationPrefs = { ...DEFAULT_PREFS };
  }
  const prefs = currentPrefs();
  if (quiet) quiet.checked = prefs.quiet;
  notificationKinds.forEach((kind, i) => {
    const toggle = toggles[i];
    if (toggle) toggle.checked = prefs[kind.key];
  });
  applyMuteRule();
  showCount();

  quiet?.addEventListener("change", () => {
    applyMuteRule();
    void saveNotificationPrefs();
  });
  for (const toggle of toggles) {
    toggle?.addEventListener("change", () => void saveNotificationPrefs());
  }
  testButton?.addEventListener("click", () => void sendTest());
}
