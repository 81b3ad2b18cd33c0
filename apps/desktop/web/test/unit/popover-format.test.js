// The popover's shared texts and rules against the sources: times of day, allowances, grace
// choices, application names, the save-and-sync line, the platform forms of a user agent, the
// site's addresses, the window's size, and the state record's screen choice.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import * as format from "../../src/popover/format.js";
import { platformForms } from "../../src/popover/platform.js";
import { siteHostName, siteUrl, wallUrl } from "../../src/popover/site.js";
import { fitSize } from "../../src/popover/sizing.js";
import {
  defaultStatus,
  initialPopoverState,
  resetForSessionChange,
  screenFor,
} from "../../src/popover/state.js";

const catalog = [
  { name: "Visual Studio Code", bundle_id: "com.microsoft.VSCode", category: "Editors & IDEs" },
  { name: "Terminal", bundle_id: "com.apple.Terminal", category: "Terminals" },
];

/** @type {[keyof typeof format, unknown[], unknown][]} */
const cases = [
  ["formatTime12", ["21:00"], "9:00 PM"],
  ["formatTime12", ["00:30"], "12:30 AM"],
  ["formatTime12", ["12:05"], "12:05 PM"],
  ["formatTime12", ["11:59"], "11:59 AM"],
  ["formatTime12", ["7"], "7:00 AM"],
  ["formatTime12", ["9:5"], "9:05 AM"],
  ["formatTime12", [""], ""],
  ["formatTime12", [null], ""],
  ["formatTime12", [undefined], ""],
  ["formatTime12", ["ab"], "ab"],

  ["afterTimeLabel", ["21:00"], "after 9 PM"],
  ["afterTimeLabel", ["21:30"], "after 9:30 PM"],
  ["afterTimeLabel", ["00:05"], "after 12:05 AM"],
  ["afterTimeLabel", ["12:00"], "after 12 PM"],
  ["afterTimeLabel", ["9:00"], "after 9 AM"],
  ["afterTimeLabel", [undefined], "after curfew"],
  ["afterTimeLabel", ["21"], "after curfew"],
  ["afterTimeLabel", ["late"], "after curfew"],

  ["seeYouText", ["06:00"], "See you at 6:00 AM."],
  ["seeYouText", ["05:45"], "See you at 5:45 AM."],
  ["seeYouText", [null], "See you in the morning."],
  ["seeYouText", [""], "See you in the morning."],

  ["allowanceLine", [1, 4], "1 override left this month · 4 pauses left this month"],
  ["allowanceLine", [0, 1], "0 overrides left this month · 1 pause left this month"],
  ["allowanceLine", [2, 0], "2 overrides left this month · 0 pauses left this month"],

  ["nightsText", [1], "1 night"],
  ["nightsText", [0], "0 nights"],
  ["nightsText", [12], "12 nights"],

  ["nearestChoice", [90, [60, 120, 180, 300]], 60],
  ["nearestChoice", [240, [60, 120, 180, 300]], 180],
  ["nearestChoice", [450, [60, 180, 300, 600]], 300],
  ["nearestChoice", [1000, [60, 120, 180, 300]], 300],
  ["nearestChoice", [0, [60, 120, 180, 300]], 60],

  ["graceChoice", ["Hardcore", 300], "none"],
  ["graceChoice", ["Public", 150], 120],
  ["graceChoice", ["Public", 300], 300],
  ["graceChoice", ["Public", 45], 60],

  ["appDisplayName", ["com.microsoft.VSCode", catalog], "Visual Studio Code"],
  ["appDisplayName", ["Terminal", catalog], "Terminal"],
  ["appDisplayName", ["Code.exe", catalog], "Code"],
  ["appDisplayName", ["cursor.EXE", []], "Cursor"],
  ["appDisplayName", ["com.googlecode.iterm2", []], "Iterm2"],
  ["appDisplayName", ["com.example.MyApp", []], "Myapp"],
  ["appDisplayName", ["com.example.notes", []], "Notes"],
  ["appDisplayName", ["com.example.", []], "Com.example."],
  ["appDisplayName", ["Visual Studio Code", []], "Visual Studio Code"],
  ["appDisplayName", ["my app.v2", []], "my app.v2"],
  ["appDisplayName", ["firefox", null], "firefox"],

  ["notificationSettingsPath", [true], "Settings → System → Notifications"],
  ["notificationSettingsPath", [false], "System Settings → Notifications"],
  ["notificationSettingsPath", [false, true], "Settings → Notifications"],

  ["syncStatusText", ["saving", { status: "locked", locked_until: "06:00" }], "Saving…"],
  ["syncStatusText", ["saved", { status: "offline", locked_until: null }], "Saved"],
  ["syncStatusText", ["error", { status: "offline", locked_until: null }], ""],
  ["syncStatusText", ["idle", null], ""],
  ["syncStatusText", ["idle", { status: "offline", locked_until: null }], "Offline — will sync"],
  [
    "syncStatusText",
    ["idle", { status: "updated_elsewhere", locked_until: null }],
    "Updated from another device",
  ],
  [
    "syncStatusText",
    ["idle", { status: "pending_after_curfew", locked_until: null }],
    "Will sync after tonight's curfew",
  ],
  [
    "syncStatusText",
    ["idle", { status: "locked", locked_until: "06:00" }],
    "Locked until 06:00 — curfew is running on another device",
  ],
  [
    "syncStatusText",
    ["idle", { status: "locked", locked_until: null }],
    "Locked — curfew is running on another device",
  ],
  ["syncStatusText", ["idle", { status: "idle", locked_until: null }], ""],

  ["needsConfigReload", ["updated_elsewhere"], true],
  ["needsConfigReload", ["locked"], true],
  ["needsConfigReload", ["offline"], false],
  ["needsConfigReload", ["idle"], false],
];

describe("popover formatting helpers", () => {
  for (const [name, args, expected] of cases) {
    test(`${name}(${args.map((a) => JSON.stringify(a)).join(", ")}) is ${JSON.stringify(expected)}`, () => {
      assert.equal(/** @type {any} */ (format[name])(...args), expected);
    });
  }
});

describe("platform forms from the user agent", () => {
  const mac =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const windows =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)";
  const linux =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15";
  const android = "Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko)";
  // user agent, [opaque, tray, quit, reports, tag]
  /** @type {[string, string, [boolean, string, string, string, string]][]} */
  const table = [
    ["macOS", mac, [false, "menu bar", "⌘Q", "⌘R", "macos_app"]],
    ["Windows", windows, [true, "system tray", "Ctrl Q", "Ctrl R", "windows_app"]],
    ["Linux (WebKitGTK)", linux, [true, "system tray", "Ctrl Q", "Ctrl R", "desktop_app"]],
    ["Android", android, [false, "menu bar", "⌘Q", "⌘R", "desktop_app"]],
    ["nothing", "", [false, "menu bar", "⌘Q", "⌘R", "desktop_app"]],
    [
      "a lower-case windows",
      "something windows-ish",
      [false, "menu bar", "⌘Q", "⌘R", "windows_app"],
    ],
  ];
  for (const [name, ua, expected] of table) {
    test(name, () => {
      const forms = platformForms(ua);
      assert.deepEqual(
        [
          forms.opaqueSurfaces,
          forms.trayPlaceName,
          forms.quitShortcut,
          forms.reportsShortcut,
          forms.platformTag,
        ],
        expected,
      );
    });
  }
});

describe("the site's addresses", () => {
  test("paths resolve against the site's root; the sign-in screen names its host", () => {
    assert.equal(siteUrl(), "https://lumenwick.app/");
    assert.equal(siteUrl("/dashboard"), "https://lumenwick.app/dashboard");
    assert.equal(siteUrl("/u/night%20owl"), "https://lumenwick.app/u/night%20owl");
    assert.equal(siteHostName(), "lumenwick.app");
  });

  test("the Wall is tagged with the platform and the campaign", () => {
    assert.equal(
      wallUrl("desktop_app"),
      "https://lumenwick.app/wall?utm_source=desktop_app&utm_medium=app&utm_campaign=app_to_web",
    );
  });
});

describe("the window's size", () => {
  /** @type {[string, "popover" | "settings", number, {width: number, height: number}][]} */
  const table = [
    ["a short screen is raised to 200", "popover", 150, { width: 320, height: 200 }],
    ["a tall one is lowered to 800", "popover", 950, { width: 320, height: 800 }],
    ["a fraction rounds up", "popover", 523.2, { width: 320, height: 524 }],
    ["exactly 200", "popover", 200, { width: 320, height: 200 }],
    ["exactly 800", "popover", 800, { width: 320, height: 800 }],
    ["the settings panel is fixed", "settings", 0, { width: 680, height: 520 }],
    ["whatever its content", "settings", 1234, { width: 680, height: 520 }],
  ];
  for (const [name, surface, height, expected] of table) {
    test(name, () => assert.deepEqual(fitSize(surface, height), expected));
  }
});

describe("the state record", () => {
  const status = (/** @type {object} */ over) => ({ ...defaultStatus, ...over });
  const linked = { has_session: true, handle: null, email: null, wall_rest_opt_in: false };
  // status, wall settings, view, screen
  /** @type {[string, object | null, object | null, "main" | "settings", string][]} */
  const table = [
    ["no status yet", null, linked, "main", "none"],
    ["the settings view is open", status({ state: "grace" }), linked, "settings", "none"],
    ["no wall settings", status({}), null, "main", "sign-in"],
    [
      "no session",
      status({ state: "grace" }),
      { ...linked, has_session: false },
      "main",
      "sign-in",
    ],
    ["a running countdown", status({ state: "grace" }), linked, "main", "grace"],
    ["a paused countdown", status({ state: "grace", grace_paused: true }), linked, "main", "main"],
    ["a fall", status({ state: "violation" }), linked, "main", "fall"],
    ["an override", status({ state: "overridden" }), linked, "main", "main"],
    ["resolved", status({ state: "resolved" }), linked, "main", "main"],
    ["monitoring", status({ state: "monitoring" }), linked, "main", "main"],
    ["idle", status({}), linked, "main", "main"],
  ];
  for (const [name, current, wall, view, expected] of table) {
    test(`the screen for ${name} is ${expected}`, () => {
      const state = initialPopoverState();
      state.currentStatus = /** @type {any} */ (current);
      state.currentWallSettings = /** @type {any} */ (wall);
      state.currentView = view;
      assert.equal(screenFor(state), expected);
    });
  }

  test("a session change starts the sign-in over and forgets the counter, keeping the rest", () => {
    const state = initialPopoverState();
    Object.assign(state, {
      pairingUiState: "expired",
      pairingError: "gone",
      pairingUrl: "https://lumenwick.app/pair/x",
      currentView: "settings",
      prevStreak: 9,
      milestoneCaption: { text: "7 nights. A week of receipts.", until: 1 },
      updateBannerDismissed: "0.2.0",
    });
    resetForSessionChange(state);
    assert.deepEqual(
      [
        state.pairingUiState,
        state.pairingError,
        state.currentView,
        state.prevStreak,
        state.milestoneCaption,
      ],
      ["idle", null, "main", null, null],
    );
    assert.equal(state.updateBannerDismissed, "0.2.0");
  });

  test("the placeholder status is one frozen record with every optional field empty", () => {
    assert.ok(Object.isFrozen(defaultStatus));
    assert.deepEqual(defaultStatus, {
      state: "idle",
      streak: 0,
      grace_remaining_seconds: null,
      grace_total_seconds: null,
      watched_app_in_grace: null,
      grace_paused: false,
      override_remaining_seconds: null,
      overridden_app: null,
      overrides_remaining: 0,
      pauses_remaining: 0,
      current_window: null,
      paused_today: false,
      last_fall_pardoned: false,
    });
  });
});
