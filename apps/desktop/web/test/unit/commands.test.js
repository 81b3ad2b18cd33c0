// The command layer over a fake shell: each wrapper's exact command and argument object, answers
// and rejections passed through as the shell gave them, and the subscriptions' registration and
// delivery.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";

import * as base from "../../src/base/index.js";
import { installFakeShell } from "../rig/fake-shell.js";

/** @type {import("../rig/fake-shell.js").FakeShell} */
let shell;
beforeEach(() => {
  shell = installFakeShell(globalThis, { windowLabel: "main" });
});

const prefs = {
  quiet: true,
  cutoff: false,
  spotted: true,
  milestones: false,
  account: true,
  permission_prompted: true,
  last_milestone_notified: 30,
};
const change = { downtimeStart: "21:30", downtimeEnd: "05:30", graceSeconds: 90, mode: "Hardcore" };

// wrapper, the arguments it is called with, the command and the argument object the shell gets
/** @type {[string, unknown[], string, object][]} */
const wrappers = [
  ["getStatus", [], "get_status", {}],
  ["getConfig", [], "get_config", {}],
  ["getCatalog", [], "get_catalog", {}],
  ["getWallSettings", [], "get_wall_settings", {}],
  ["getSettingsSyncStatus", [], "get_settings_sync_status", {}],
  ["getLocalUsageSummary", [7], "get_local_usage_summary", { days: 7 }],
  ["getReportsData", [120], "get_reports_data", { days: 120 }],
  ["openReports", [], "open_reports", {}],
  ["setConfig", [change], "set_config", change],
  ["requestPauseToday", [], "request_pause_today", {}],
  ["requestOverride", [], "request_override", {}],
  [
    "openWallUrl",
    ["https://lumenwick.test/wall"],
    "open_wall_url",
    { url: "https://lumenwick.test/wall" },
  ],
  ["signOut", [], "sign_out", {}],
  ["startPairing", [], "start_pairing", {}],
  ["openPairingUrlAgain", [], "open_pairing_url_again", {}],
  ["cancelPairing", [], "cancel_pairing", {}],
  ["syncCatalogNow", [], "sync_catalog_now", {}],
  ["repositionPopover", [], "reposition_popover", {}],
  ["getLaunchAtLogin", [], "get_launch_at_login", {}],
  ["setLaunchAtLogin", [true], "set_launch_at_login", { enabled: true }],
  ["setUsageTracking", [false], "set_usage_tracking", { enabled: false }],
  ["setIdleThresholdSecs", [300], "set_idle_threshold_secs", { seconds: 300 }],
  ["getNotificationPrefs", [], "get_notification_prefs", {}],
  ["setNotificationPrefs", [prefs], "set_notification_prefs", { prefs }],
  ["sendTestNotification", [], "send_test_notification", {}],
  ["getDistribution", [], "get_distribution", {}],
  ["getAppearance", [], "get_appearance", {}],
  ["setAppearance", ["dark"], "set_appearance", { appearance: "dark" }],
  ["showAccountSettings", [], "show_account_settings", {}],
];

/** @param {string} name @returns {(...args: unknown[]) => Promise<unknown>} */
const wrapper = (name) => /** @type {any} */ (base)[name];

describe("command wrappers", () => {
  for (const [name, args, cmd, sent] of wrappers) {
    test(`${name} sends ${cmd} with its exact argument object`, async () => {
      const answer = { answered_by: cmd, nested: [1, { deep: null }] };
      shell.script(cmd, { value: answer });
      const result = await wrapper(name)(...args);
      assert.deepEqual(shell.calls, [{ cmd, args: sent, options: undefined }]);
      assert.deepEqual(result, answer, "the answer passes through unchanged");
    });

    test(`${name} rejects with the shell's error value unchanged`, async () => {
      shell.script(cmd, { error: "Driver not initialized" });
      await assert.rejects(wrapper(name)(...args), (err) => err === "Driver not initialized");
      // A rejection value that is not a text reaches the caller as it is, too.
      shell.script(cmd, { error: { code: 7, message: "refused" } });
      await assert.rejects(wrapper(name)(...args), (err) => {
        assert.deepEqual(err, { code: 7, message: "refused" });
        return true;
      });
    });
  }

  test("every wrapper of the command table is exported, and no command is sent twice", () => {
    const names = wrappers.map(([name]) => name);
    for (const name of names) assert.equal(typeof wrapper(name), "function", name);
    assert.equal(new Set(wrappers.map(([, , cmd]) => cmd)).size, wrappers.length);
  });

  test("setConfig sends the caller's object as it is: a missing key is the shell's to refuse", async () => {
    const partial = { downtimeStart: "21:00", downtimeEnd: "06:00", mode: "Public" };
    await base.setConfig(/** @type {any} */ (partial));
    assert.deepEqual(shell.calls[0].args, partial);
    assert.equal("graceSeconds" in shell.calls[0].args, false);
  });

  test("a wrapper with no parameters sends an empty object even when called with arguments", async () => {
    await /** @type {any} */ (base.getStatus)({ stray: true });
    assert.deepEqual(shell.calls[0].args, {});
  });

  test("quitApp never settles", async () => {
    let settled = false;
    base.quitApp().then(
      () => (settled = true),
      () => (settled = true),
    );
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(settled, false);
    assert.equal(shell.pendingCount("quit_app"), 1);
  });

  test("calls in flight answer in the order the shell settles them", async () => {
    shell.script("get_status", { defer: true });
    shell.script("get_config", { defer: true });
    /** @type {string[]} */
    const order = [];
    const status = base.getStatus().then(() => order.push("status"));
    const config = base.getConfig().then(() => order.push("config"));
    shell.settle("get_config", { value: {} });
    await config;
    shell.settle("get_status", { value: {} });
    await status;
    assert.deepEqual(order, ["config", "status"]);
  });

  test("an unknown command is refused by the shell with its own text", async () => {
    await assert.rejects(
      base.invokeCommand("no_such_thing"),
      (err) => err === "Command no_such_thing not found",
    );
    assert.deepEqual(shell.calls[0].args, {});
  });

  test("invokeCommand hands the options to the shell untouched", async () => {
    const options = { headers: { a: "b" } };
    await base.invokeCommand("get_status", {}, options);
    assert.equal(shell.calls[0].options, options);
  });
});

// subscription, event, what the handler receives for a payload (undefined: called with nothing)
/** @type {[string, string, boolean][]} */
const subscriptions = [
  ["onStatusChanged", "status-changed", true],
  ["onSessionConnected", "session-connected", false],
  ["onSettingsSyncChanged", "settings-sync-changed", true],
  ["onPairingExpired", "pairing-expired", false],
  ["onUnlinked", "unlinked", false],
  ["onAppearanceChanged", "lw:appearance-changed", true],
  ["onShowAccountSettings", "lw:show-account-settings", false],
];

describe("event subscriptions", () => {
  for (const [name, event, carriesPayload] of subscriptions) {
    test(`${name} listens to ${event} and hands over ${carriesPayload ? "the payload" : "nothing"}`, async () => {
      /** @type {unknown[][]} */
      const received = [];
      const unsubscribe = await wrapper(name)((/** @type {unknown[]} */ ...args) =>
        received.push(args),
      );
      assert.equal(typeof unsubscribe, "function");
      assert.equal(shell.calls.length, 1);
      const { cmd, args } = shell.calls[0];
      assert.equal(cmd, "plugin:event|listen");
      assert.deepEqual(Object.keys(args), ["event", "target", "handler"]);
      assert.equal(args.event, event);
      assert.deepEqual(args.target, { kind: "Any" });
      assert.ok(shell.callbacks.has(args.handler), "the handler is a registered callback");

      const payload = { state: "grace", nested: { n: 1 } };
      shell.emit(event, payload);
      shell.emit("some-other-event", payload);
      assert.deepEqual(received, [carriesPayload ? [payload] : []]);
    });
  }

  test("listenEvent hands the whole envelope to its handler", async () => {
    /** @type {unknown[]} */
    const envelopes = [];
    await base.listenEvent("status-changed", (envelope) => envelopes.push(envelope));
    const eventId = [...shell.listeners.keys()][0];
    shell.emit("status-changed", "x");
    assert.deepEqual(envelopes, [{ event: "status-changed", id: eventId, payload: "x" }]);
  });

  test("a text target is addressed by label, a record target is sent unchanged", async () => {
    await base.listenEvent("unlinked", () => {}, { target: "reports" });
    const record = { kind: "WebviewWindow", label: "main" };
    await base.listenEvent("unlinked", () => {}, { target: record });
    assert.deepEqual(shell.calls[0].args.target, { kind: "AnyLabel", label: "reports" });
    assert.deepEqual(shell.calls[1].args.target, record);
  });

  test("ending a subscription removes the callback and unlistens with the event id", async () => {
    const unsubscribe = await base.onUnlinked(() => assert.fail("called after the end"));
    const handler = shell.calls[0].args.handler;
    const eventId = [...shell.listeners.keys()][0];
    await unsubscribe();
    assert.deepEqual(shell.calls[1], {
      cmd: "plugin:event|unlisten",
      args: { event: "unlinked", eventId },
      options: undefined,
    });
    assert.equal(shell.callbacks.has(handler), false);
    shell.emit("unlinked");
  });

  test("a refused subscription rejects with the shell's value and leaves no callback behind", async () => {
    shell = installFakeShell(globalThis, { refuseListen: ["status-changed"] });
    await assert.rejects(
      base.onStatusChanged(() => {}),
      /may not be listened to/,
    );
    assert.equal(shell.callbacks.size, 0);
  });
});

describe("the page's own window and the shell's objects", () => {
  test("size, show, hide and close address the page's window by its label", async () => {
    shell = installFakeShell(globalThis, { windowLabel: "reports" });
    await base.setWindowSize(base.logicalSize(320, 412));
    await base.showWindow();
    await base.hideWindow();
    await base.closeWindow();
    assert.deepEqual(
      shell.calls.map(({ cmd, args }) => [cmd, args]),
      [
        [
          "plugin:window|set_size",
          { label: "reports", value: { Logical: { width: 320, height: 412 } } },
        ],
        ["plugin:window|show", { label: "reports" }],
        ["plugin:window|hide", { label: "reports" }],
        ["plugin:window|close", { label: "reports" }],
      ],
    );
  });

  test("a resource closes through the shell by its number", async () => {
    await new base.Resource(17).close();
    assert.deepEqual(shell.calls[0], {
      cmd: "plugin:resources|close",
      args: { rid: 17 },
      options: undefined,
    });
  });

  test("a channel hands its messages on in index order, whatever order they arrive in", () => {
    /** @type {unknown[]} */
    const messages = [];
    const channel = new base.Channel((message) => messages.push(message));
    const deliver = (/** @type {number} */ index) =>
      shell.runCallback(
        channel.id,
        JSON.stringify({ index, message: { event: "Progress", n: index } }),
      );
    deliver(2);
    deliver(0);
    assert.deepEqual(messages, [{ event: "Progress", n: 0 }]);
    deliver(3);
    deliver(1);
    assert.deepEqual(
      messages.map((m) => /** @type {any} */ (m).n),
      [0, 1, 2, 3],
    );
  });

  test("the shell is read at call time: the module loaded before any shell existed", async () => {
    delete (/** @type {any} */ (globalThis).__lumenwick_shell);
    const late = installFakeShell(globalThis, {
      answers: { get_distribution: { value: "direct" } },
    });
    assert.equal(await base.getDistribution(), "direct");
    assert.equal(late.calls.length, 1);
  });
});
