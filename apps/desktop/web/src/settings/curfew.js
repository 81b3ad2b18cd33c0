// The Duzudi pane: the downtime window's start and end and the grace period, checked on the page
// and saved as they change (a typed time 600 ms after the last keystroke, a committed time or a
// grace choice at once), one save in flight at a time, refused while a window runs, with the
// save-and-sync line.

import { byId, html, setConfig } from "../base/index.js";
import { segmentedRadios } from "../popover/chrome.js";
import { syncStatusText } from "../popover/format.js";
import { loadConfig, loadSyncStatus, loadWallSettings, refreshStatus } from "../popover/frame.js";
import { popoverState } from "../popover/state.js";
import {
  CURFEW_DEBOUNCE_MS,
  DEFAULT_END,
  DEFAULT_START,
  SAVED_SHOWN_MS,
  configGraceOption,
  curfewBandStyle,
  curfewWindowError,
  decideSave,
  graceOptions,
  saveFailureText,
} from "./curfew-model.js";
import { inputById, radiosNamed, selectRadio } from "./pieces.js";

const LOCK_TEXT =
  "Duzudi is active — settings are locked until the window ends, so you can't loosen your own tracking while it's running.";
const STRICT_TEXT =
  "Strict mode — the first watched app after cutoff is a fall. No grace countdown.";
const TRAVEL_TEXT =
  "Travel-aware: once tonight's window opens, its end time is fixed — changing time zones mid-window (a flight, DST) won't cut your curfew short or stretch it out.";

const padlock = html`<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><rect x="5" y="10.5" width="14" height="10" rx="2.5"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/></svg>`;
const warningTriangle = html`<svg viewBox="0 0 24 24" width="13" height="13" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M10.3 3.9 2.4 17.6A2 2 0 0 0 4.1 20.6h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z"/><path d="M12 9.5v4.5M12 17.2v.1"/></svg>`;

/** The one pending debounce of the two time fields. @type {ReturnType<typeof setTimeout> | null} */
let curfewInputTimer = null;

/**
 * Whether the checked grace option is one the user picked since the pane was last filled from
 * the configuration; until then the configuration's own grace seconds are what a save keeps.
 */
let graceChosenByUser = false;

/** The time fields that wait for their blur before they take a configuration read meanwhile. */
const waitingForBlur = new WeakSet();

/** @returns {boolean} a downtime window is open */
function windowRunning() {
  return Boolean(popoverState.currentStatus?.current_window);
}

/** @returns {import("../base/html.js").Markup} the pane's markup from the state record */
export function renderCurfewPane() {
  const config = popoverState.currentConfig;
  const locked = windowRunning();
  const start = config?.downtime_start || DEFAULT_START;
  const end = config?.downtime_end || DEFAULT_END;
  const grace = configGraceOption(config);
  graceChosenByUser = false;
  const groupClass = locked ? "settings-group settings-locked-group" : "settings-group";
  const disabled = locked ? html` disabled` : "";
  const banner = locked
    ? html`<div class="settings-lock-banner">${padlock}<span>${LOCK_TEXT}</span></div>`
    : "";
  const times = html`<div class="time-inputs" role="group" aria-labelledby="windowLabel"><input type="time" class="input time-input" id="startTime" aria-label="Duzudi starts" value="${start}"${disabled}><span aria-hidden="true">to</span><input type="time" class="input time-input" id="endTime" aria-label="Duzudi ends" value="${end}"${disabled}></div>`;
  const track = html`<div class="settings-row column"><div class="day-track" aria-hidden="true"><div class="band" id="curfewBand" style="${curfewBandStyle(start, end)}"></div></div><div class="day-track-labels"><span>12 PM</span><span>6 PM</span><span>12 AM</span><span>6 AM</span><span>12 PM</span></div></div>`;
  const radios = segmentedRadios("grace", graceOptions, grace, locked);
  return html`<div class="settings-pane-title">Duzudi</div><div class="settings-pane-sub">When Lumenwick watches your work apps.</div>${banner}<div class="settings-savestatus" id="settingsSyncStatus" aria-live="polite"></div><div class="${groupClass}"><div class="settings-row"><div class="settings-row-text"><div class="settings-row-label" id="windowLabel">Window</div><div class="settings-row-sub">Starts 8:00 PM to 10:00 PM.</div></div>${times}</div>${track}<div class="settings-row-error${popoverState.settingError ? " visible" : ""}" id="downtimeError">${popoverState.settingError}</div></div><div class="${groupClass}"><div class="settings-row"><div class="settings-row-text"><div class="settings-row-label" id="graceLabel">Grace period</div></div><div class="segmented seg" role="radiogroup" aria-labelledby="graceLabel">${radios}</div></div><div class="strict-note" id="strictNote" style="display: ${grace === "none" ? "flex" : "none"}">${warningTriangle}<span>${STRICT_TEXT}</span></div></div><div class="settings-group"><div class="settings-row"><div class="settings-row-sub">${TRAVEL_TEXT}</div></div></div>`;
}

/** Writes the save-and-sync line from the save state and the account's sync state. */
export function showSaveStatus() {
  const line = document.getElementById("settingsSyncStatus");
  if (line)
    line.textContent = syncStatusText(
      popoverState.settingsSaveState,
      popoverState.currentSyncStatus,
    );
}

/**
 * Keeps the pane's error and shows it under the window (the empty text clears it).
 * @param {string} text
 */
export function showCurfewError(text) {
  popoverState.settingError = text;
  const row = document.getElementById("downtimeError");
  if (!row) return;
  row.textContent = text;
  row.classList.toggle("visible", text !== "");
}

function restyleBand() {
  const band = document.getElementById("curfewBand");
  const start = inputById("startTime");
  const end = inputById("endTime");
  if (band && start && end) band.setAttribute("style", curfewBandStyle(start.value, end.value));
}

/** @param {string} option */
function showStrictNote(option) {
  const note = document.getElementById("strictNote");
  if (note) note.style.display = option === "none" ? "flex" : "none";
}

function cancelDebounce() {
  if (curfewInputTimer !== null) clearTimeout(curfewInputTimer);
  curfewInputTimer = null;
}

/** Checks the two fields as they stand and saves them when the window is valid. */
export async function checkAndSaveCurfew() {
  const start = inputById("startTime");
  const end = inputById("endTime");
  if (!start || !end) return;
  const message = curfewWindowError(start.value, end.value);
  showCurfewError(message);
  if (message === "") await saveCurfewSettings();
}

/** Saves the pane: one save in flight, and at most one more asked for while it runs. */
export async function saveCurfewSettings() {
  const checked = radiosNamed("grace").find((radio) => radio.checked);
  const decision = decideSave({
    saveState: popoverState.settingsSaveState,
    view: popoverState.currentView,
    windowRunning: windowRunning(),
    start: inputById("startTime")?.value ?? null,
    end: inputById("endTime")?.value ?? null,
    selectedGrace: checked ? checked.value : null,
    graceChosenByUser,
    config: popoverState.currentConfig,
  });
  switch (decision.action) {
    case "queue":
      popoverState.autoSaveQueued = true;
      return;
    case "stop":
      return;
    case "locked":
    case "invalid":
      showCurfewError(decision.message);
      return;
    case "send":
      break;
  }

  showCurfewError("");
  popoverState.settingsSaveState = "saving";
  showSaveStatus();
  try {
    await setConfig(decision.change);
    showCurfewError("");
    popoverState.settingsSaveState = "saved";
    showSaveStatus();
    await loadConfig();
    await refreshStatus();
    await loadWallSettings();
    await loadSyncStatus();
    setTimeout(() => {
      if (popoverState.currentView !== "settings" || popoverState.settingsSaveState !== "saved")
        return;
      popoverState.settingsSaveState = "idle";
      showSaveStatus();
    }, SAVED_SHOWN_MS);
  } catch (err) {
    console.error("Failed to save config:", err);
    popoverState.settingsSaveState = "error";
    showCurfewError(saveFailureText(err));
    showSaveStatus();
  }
  if (popoverState.autoSaveQueued) {
    popoverState.autoSaveQueued = false;
    await saveCurfewSettings();
  }
}

/** Attaches the pane's handlers and brings the sync line up to date. */
export function wireCurfewPane() {
  showSaveStatus();
  void loadSyncStatus().then(() => showSaveStatus());

  for (const id of ["startTime", "endTime"]) {
    const field = /** @type {HTMLInputElement | null} */ (byId(id));
    if (!field) continue;
    field.addEventListener("input", () => {
      const start = inputById("startTime");
      const end = inputById("endTime");
      showCurfewError(curfewWindowError(start?.value ?? "", end?.value ?? ""));
      restyleBand();
      cancelDebounce();
      curfewInputTimer = setTimeout(() => {
        curfewInputTimer = null;
        void checkAndSaveCurfew();
      }, CURFEW_DEBOUNCE_MS);
    });
    field.addEventListener("change", () => {
      cancelDebounce();
      void checkAndSaveCurfew();
    });
  }

  for (const radio of radiosNamed("grace")) {
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      graceChosenByUser = true;
      showStrictNote(radio.value);
      void saveCurfewSettings();
    });
  }
}

/**
 * Refills the fields and the grace choice from the configuration read last. A field the user is
 * editing keeps its value until it loses the focus, and takes the configuration then only when
 * the user left it as it was.
 */
export function refreshCurfewInputs() {
  const config = popoverState.currentConfig;
  if (popoverState.currentView !== "settings" || !config) return;
  for (const [id, value] of /** @type {const} */ ([
    ["startTime", config.downtime_start],
    ["endTime", config.downtime_end],
  ])) {
    const field = inputById(id);
    if (!field) continue;
    if (document.activeElement === field) {
      if (waitingForBlur.has(field)) continue;
      waitingForBlur.add(field);
      const remembered = field.value;
      field.addEventListener(
        "blur",
        () => {
          waitingForBlur.delete(field);
          if (curfewInputTimer !== null) {
            cancelDebounce();
            void checkAndSaveCurfew();
          }
          if (field.value === remembered) refreshCurfewInputs();
        },
        { once: true },
      );
      continue;
    }
    field.value = value;
    restyleBand();
  }
  const option = configGraceOption(config);
  selectRadio("grace", option);
  graceChosenByUser = false;
  showStrictNote(option);
}
