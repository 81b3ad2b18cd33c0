// The settings panes' rules against the sources: the window's bounds, the day track, what a save
// of the Duzudi pane sends, the account's texts, the catalog's grouping and the Sync Now texts,
// the idle choice and the notification preferences.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { accountTexts } from "../../src/settings/account-model.js";
import {
  LOCKED_SAVE_TEXT,
  curfewBandStyle,
  curfewWindowError,
  decideSave,
  graceToSend,
  saveFailureText,
} from "../../src/settings/curfew-model.js";
import { idleOption, usageTrackingOn } from "../../src/settings/general-model.js";
import {
  onCountText,
  testNotificationMessage,
  withDefaults,
} from "../../src/settings/notifications-model.js";
import { settingsPanes } from "../../src/settings/panes.js";
import { asTextOrFallback, textOrFallback } from "../../src/settings/pieces.js";
import {
  catalogAfterSync,
  catalogNeedsFetch,
  categoryDotVar,
  groupByCategory,
  syncButtonState,
  syncFailureMessage,
  syncSuccessMessage,
} from "../../src/settings/watched-apps-model.js";

const START = "Duzudi must start between 8:00 PM and 10:00 PM";
const END = "Duzudi must end by 6:00 AM";
const LENGTH = "Duzudi window must be at least 7 hours";

describe("the Duzudi window rules", () => {
  /** @type {[unknown, unknown, string][]} */
  const cases = [
    ["20:00", "03:00", ""],
    ["20:00", "02:59", LENGTH],
    ["22:00", "06:00", ""],
    ["22:00", "05:00", ""],
    ["22:00", "04:59", LENGTH],
    ["21:00", "04:00", ""],
    ["21:00", "03:59", LENGTH],
    ["22:01", "06:00", START],
    ["19:59", "06:00", START],
    ["21:00", "06:01", END],
    ["21:00", "00:00", LENGTH],
    ["20:00", "00:00", LENGTH],
    ["23:00", "07:00", START],
    ["12:00", "05:00", START],
    ["21:00", "", ""],
    ["", "06:00", ""],
    ["21:00", "6am", ""],
    ["24:00", "06:00", ""],
    ["21:60", "06:00", ""],
    [null, undefined, ""],
    ["21:00:30", "06:00", ""],
  ];
  for (const [start, end, expected] of cases) {
    test(`${start} to ${end}: ${expected || "valid"}`, () =>
      assert.equal(curfewWindowError(start, end), expected));
  }
});

describe("the band on the day track", () => {
  /** @type {[unknown, unknown, string][]} */
  const cases = [
    ["21:00", "06:00", "left: 37.50%; width: 37.50%;"],
    ["20:00", "06:00", "left: 33.33%; width: 41.67%;"],
    ["22:00", "03:00", "left: 41.67%; width: 20.83%;"],
    // An end at or before the start on the noon-to-noon track runs to the right edge.
    ["21:00", "20:00", "left: 37.50%; width: 62.50%;"],
    ["21:00", "21:00", "left: 37.50%; width: 62.50%;"],
    ["21:00", "13:00", "left: 37.50%; width: 62.50%;"],
    ["12:00", "11:59", "left: 0.00%; width: 99.93%;"],
    ["21:00", "", "display: none;"],
    ["nine", "06:00", "display: none;"],
  ];
  for (const [start, end, expected] of cases) {
    test(`${start} to ${end}`, () => assert.equal(curfewBandStyle(start, end), expected));
  }
});

/** @param {Partial<import("../../src/base/records.js").ConfigPayload>} fields */
const config = (fields) =>
  /** @type {import("../../src/base/records.js").ConfigPayload} */ (fields);

describe("the grace a save sends", () => {
  /** @type {[string, string | null, boolean, any, {mode: string, graceSeconds: number}][]} */
  const cases = [
    [
      "a chosen option as its seconds",
      "120",
      true,
      config({ current_mode: "Public", grace_seconds: 300 }),
      { mode: "Public", graceSeconds: 120 },
    ],
    [
      "None keeps the stored seconds with Hardcore",
      "none",
      true,
      config({ current_mode: "Public", grace_seconds: 180 }),
      { mode: "Hardcore", graceSeconds: 180 },
    ],
    [
      "None without a configuration sends 300",
      "none",
      true,
      null,
      { mode: "Hardcore", graceSeconds: 300 },
    ],
    [
      "no option checked counts as None",
      null,
      false,
      config({ current_mode: "Public", grace_seconds: 120 }),
      { mode: "Hardcore", graceSeconds: 120 },
    ],
    // A stored 90 s shows as "1 min"; saving the times keeps 90 s as it is.
    [
      "an unoffered stored grace is kept while the user picked nothing",
      "60",
      false,
      config({ current_mode: "Public", grace_seconds: 90 }),
      { mode: "Public", graceSeconds: 90 },
    ],
    [
      "a stored 150 s is kept under its option 2 min",
      "120",
      false,
      config({ current_mode: "Public", grace_seconds: 150 }),
      { mode: "Public", graceSeconds: 150 },
    ],
    [
      "the user's pick of the option that stood for 90 s sends 60",
      "60",
      true,
      config({ current_mode: "Public", grace_seconds: 90 }),
      { mode: "Public", graceSeconds: 60 },
    ],
    [
      "an option other than the stored one is sent as it is",
      "300",
      false,
      config({ current_mode: "Public", grace_seconds: 90 }),
      { mode: "Public", graceSeconds: 300 },
    ],
    [
      "Hardcore shown as None keeps the stored seconds",
      "none",
      false,
      config({ current_mode: "Hardcore", grace_seconds: 90 }),
      { mode: "Hardcore", graceSeconds: 90 },
    ],
  ];
  for (const [name, selected, chosen, stored, expected] of cases) {
    test(name, () => assert.deepEqual(graceToSend(selected, chosen, stored), expected));
  }
});

describe("deciding a save of the Duzudi pane", () => {
  const ready = {
    saveState: "idle",
    view: "settings",
    windowRunning: false,
    start: "21:30",
    end: "05:45",
    selectedGrace: "180",
    graceChosenByUser: true,
    config: config({ current_mode: "Public", grace_seconds: 300 }),
  };
  /** @type {[string, Partial<typeof ready>, unknown][]} */
  const cases = [
    [
      "sends the fields and the grace",
      {},
      {
        action: "send",
        change: { downtimeStart: "21:30", downtimeEnd: "05:45", graceSeconds: 180, mode: "Public" },
      },
    ],
    [
      "waits behind a running save",
      { saveState: "saving", windowRunning: true },
      { action: "queue" },
    ],
    ["does nothing outside the settings view", { view: "main" }, { action: "stop" }],
    [
      "refuses while a window runs, before anything else",
      { windowRunning: true, start: "19:00" },
      { action: "locked", message: LOCKED_SAVE_TEXT },
    ],
    ["does nothing with an empty field", { end: "" }, { action: "stop" }],
    ["does nothing when a field is gone", { start: null }, { action: "stop" }],
    [
      "refuses an invalid window with its rule",
      { start: "23:00", end: "07:00" },
      { action: "invalid", message: START },
    ],
    [
      "a failed save's state does not hold the next one back",
      { saveState: "error" },
      {
        action: "send",
        change: { downtimeStart: "21:30", downtimeEnd: "05:45", graceSeconds: 180, mode: "Public" },
      },
    ],
  ];
  for (const [name, change, expected] of cases) {
    test(name, () => assert.deepEqual(decideSave({ ...ready, ...change }), expected));
  }
  test("a refused save shows the native text, else the failure as text, else the fallback", () => {
    assert.equal(saveFailureText("Invalid hour"), "Invalid hour");
    assert.equal(saveFailureText(new Error("boom")), "boom");
    assert.equal(saveFailureText({ toString: () => "odd" }), "odd");
    assert.equal(saveFailureText(""), "Failed to save settings");
  });
});

describe("the sidebar", () => {
  test("six panes in order with their labels and colours", () => {
    assert.deepEqual(
      settingsPanes.map(({ key, label, iconBackground }) => [key, label, iconBackground]),
      [
        ["curfew", "Duzudi", "var(--night-2)"],
        ["apps", "Watched apps", "#2A78D6"],
        ["general", "General", "#8a8f9c"],
        ["notifications", "Notifications", "#E0352B"],
        ["account", "Account & sync", "#7A5AF8"],
        ["about", "About", "#EDA100"],
      ],
    );
  });
});

describe("the account's texts", () => {
  /** @type {[string, any, number | undefined, unknown][]} */
  const cases = [
    [
      "handle and e-mail",
      { handle: "owl", email: "owl@example.test" },
      3,
      {
        subtitle: "Signed in as @owl.",
        avatarLetter: "O",
        label: { kind: "handle", text: "@owl" },
        sub: { kind: "email", text: "owl@example.test" },
      },
    ],
    [
      "e-mail only",
      { handle: null, email: "bee@example.test" },
      12,
      {
        subtitle: "Signed in as bee@example.test.",
        avatarLetter: "B",
        label: { kind: "email", text: "bee@example.test" },
        sub: { kind: "streak", text: "12-night streak" },
      },
    ],
    [
      "neither",
      { handle: "", email: "" },
      undefined,
      {
        subtitle: "Signed in.",
        avatarLetter: "?",
        label: { kind: "none", text: "Your account" },
        sub: { kind: "streak", text: "0-night streak" },
      },
    ],
    [
      "handle only",
      { handle: "zed" },
      0,
      {
        subtitle: "Signed in as @zed.",
        avatarLetter: "Z",
        label: { kind: "handle", text: "@zed" },
        sub: { kind: "streak", text: "0-night streak" },
      },
    ],
    [
      "a handle that starts beyond the basic plane",
      { handle: "🦉owl" },
      1,
      {
        subtitle: "Signed in as @🦉owl.",
        avatarLetter: "🦉",
        label: { kind: "handle", text: "@🦉owl" },
        sub: { kind: "streak", text: "1-night streak" },
      },
    ],
    [
      "no wall settings",
      null,
      2,
      {
        subtitle: "Signed in.",
        avatarLetter: "?",
        label: { kind: "none", text: "Your account" },
        sub: { kind: "streak", text: "2-night streak" },
      },
    ],
  ];
  for (const [name, wall, streak, expected] of cases) {
    test(name, () => assert.deepEqual(accountTexts(wall, streak), expected));
  }
});

describe("the watched-apps catalog", () => {
  const app = (/** @type {string} */ name, /** @type {string} */ category) => ({
    name,
    bundle_id: `id.${name}`,
    category,
  });
  test("categories in the order each first occurs, applications in catalog order", () => {
    const groups = groupByCategory([
      app("iTerm", "Terminals"),
      app("Zed", "Editors & IDEs"),
      app("Alacritty", "Terminals"),
      app("Code", "Editors & IDEs"),
    ]);
    assert.deepEqual(
      groups.map((g) => [g.name, g.apps.map((a) => a.name)]),
      [
        ["Terminals", ["iTerm", "Alacritty"]],
        ["Editors & IDEs", ["Zed", "Code"]],
      ],
    );
    assert.deepEqual(groupByCategory([]), []);
  });

  /** @type {[string, string][]} */
  const dots = [
    ["Editors & IDEs", "--c-editor"],
    ["AI Coding", "--c-ai"],
    ["Terminals", "--c-term"],
    ["Git Clients", "--c-git"],
    ["Database Clients", "--c-db"],
    ["Containers & Deploy", "--c-container"],
    ["Design", "--c-design"],
    ["Productivity & Tools", "--c-other"],
    ["API Clients", "--c-other"],
    ["__proto__", "--c-other"],
  ];
  for (const [name, expected] of dots) {
    test(`the dot of ${name} is ${expected}`, () => assert.equal(categoryDotVar(name), expected));
  }

  test("the catalog is read again when empty or older than a minute", () => {
    const one = [app("Code", "Editors & IDEs")];
    assert.equal(catalogNeedsFetch([], 1_000_000, 1_000_000), true);
    assert.equal(catalogNeedsFetch(one, 0, 1_000_000), true);
    assert.equal(catalogNeedsFetch(one, 1_000_000, 1_060_000), false);
    assert.equal(catalogNeedsFetch(one, 1_000_000, 1_060_001), true);
  });

  test("Sync Now's texts and its button", () => {
    assert.equal(syncSuccessMessage(57), "Synced ✓ · 57 apps up to date");
    assert.equal(
      syncFailureMessage("  can't reach service.test \n"),
      "Sync failed — can't reach service.test",
    );
    assert.equal(syncFailureMessage("   "), "Sync failed — check your connection");
    assert.equal(syncFailureMessage({ code: 1 }), "Sync failed — check your connection");
    assert.equal(syncButtonState(true, { ok: false }), "pending");
    assert.equal(syncButtonState(false, { ok: true }), "success");
    assert.equal(syncButtonState(false, { ok: false }), "error");
    assert.equal(syncButtonState(false, null), "idle");
  });

  test("an empty read after a successful sync keeps the list shown", () => {
    const shown = [app("Code", "Editors & IDEs")];
    const reread = [app("Zed", "Editors & IDEs")];
    assert.equal(catalogAfterSync(shown, []), shown);
    assert.equal(catalogAfterSync(shown, reread), reread);
  });
});

describe("the General pane", () => {
  /** @type {[number | undefined, string][]} */
  const idle = [
    [120, "60"],
    [240, "180"],
    [450, "300"],
    [900, "600"],
    [60, "60"],
    [600, "600"],
    [undefined, "180"],
  ];
  for (const [seconds, expected] of idle) {
    test(`an idle threshold of ${seconds} s selects ${expected}`, () =>
      assert.equal(idleOption(config({ idle_threshold_secs: seconds })), expected));
  }
  test("counting is on unless the configuration says off", () => {
    assert.equal(usageTrackingOn(null), true);
    assert.equal(usageTrackingOn(config({})), true);
    assert.equal(usageTrackingOn(config({ usage_tracking_enabled: false })), false);
  });
  test("a failed change's message", () => {
    assert.equal(textOrFallback("Invalid idle threshold: 20"), "Invalid idle threshold: 20");
    assert.equal(textOrFallback({ code: 3 }), "Failed to update setting");
    assert.equal(textOrFallback(""), "Failed to update setting");
    assert.equal(
      asTextOrFallback({ toString: () => "launch agent refused" }),
      "launch agent refused",
    );
    assert.equal(asTextOrFallback(""), "Failed to update setting");
  });
});

describe("the notification preferences", () => {
  test("missing or mistyped keys take their defaults", () => {
    assert.deepEqual(withDefaults({ quiet: true, spotted: false, last_milestone_notified: 30 }), {
      quiet: true,
      cutoff: true,
      spotted: false,
      milestones: true,
      account: true,
      permission_prompted: false,
      last_milestone_notified: 30,
    });
    assert.deepEqual(withDefaults(null), withDefaults({}));
    assert.equal(withDefaults({ cutoff: "no" }).cutoff, true);
    assert.equal(withDefaults({ last_milestone_notified: 1.5 }).last_milestone_notified, 0);
  });
  test("the count follows the four kinds, not quiet", () => {
    assert.equal(onCountText(withDefaults({ quiet: true })), "· 4 of 4 on");
    assert.equal(onCountText(withDefaults({ cutoff: false, account: false })), "· 2 of 4 on");
    assert.equal(
      onCountText(
        withDefaults({ cutoff: false, spotted: false, milestones: false, account: false }),
      ),
      "· 0 of 4 on",
    );
  });
  test("the test notification's lines", () => {
    assert.equal(
      testNotificationMessage(true, "Settings → Notifications"),
      "Test sent. If no banner appeared, allow Lumenwick under Settings → Notifications.",
    );
    assert.equal(
      testNotificationMessage(false, "Settings → Notifications"),
      "Notifications are off for Lumenwick in Settings → Notifications.",
    );
  });
});
