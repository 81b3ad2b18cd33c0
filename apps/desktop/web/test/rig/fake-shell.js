// A stand-in for the window shell's script interface (window.__lumenwick_shell): commands and
// their answers, event callbacks and event delivery, as the real shell does them, plus what a
// test needs to steer it: a log of every call, answers scripted per command, deferred answers
// that the test settles when it chooses, and emit(event, payload).
//
// `installFakeShell` is self-contained (it uses nothing from its module), so the browser rig
// injects its source text into pages at document start, and node tests call it directly.

/**
 * @typedef {{value: unknown} | {error: unknown} | {defer: true}} Scripted
 *   how one command answers: resolve with a value, reject with an error value, or wait for the
 *   test to settle it
 */

/**
 * @typedef {object} FakeShellConfig
 * @property {string} [windowLabel] "main" or "reports"
 * @property {Record<string, Scripted>} [answers] per command, over the defaults
 * @property {string[]} [refuseListen] events whose subscription the shell refuses
 */

/**
 * @param {object} target the global object to install on (window, globalThis)
 * @param {FakeShellConfig} [config]
 */
export function installFakeShell(target, config = {}) {
  const clone = (/** @type {unknown} */ value) =>
    value === undefined ? undefined : JSON.parse(JSON.stringify(value));

  const status = {
    state: "monitoring",
    streak: 4,
    grace_remaining_seconds: null,
    grace_total_seconds: null,
    watched_app_in_grace: null,
    grace_paused: false,
    override_remaining_seconds: null,
    overridden_app: null,
    overrides_remaining: 2,
    pauses_remaining: 4,
    current_window: null,
    paused_today: false,
    last_fall_pardoned: false,
  };
  const prefs = {
    quiet: false,
    cutoff: true,
    spotted: true,
    milestones: true,
    account: true,
    permission_prompted: false,
    last_milestone_notified: 0,
  };
  /** @type {Record<string, Scripted>} what each command answers when the test says nothing */
  const defaults = {
    get_status: { value: status },
    get_config: {
      value: {
        downtime_start: "21:00",
        downtime_end: "06:00",
        grace_seconds: 120,
        strict_mode: false,
        watched_apps: ["com.microsoft.VSCode", "com.apple.Terminal"],
        mode: "Public",
        server_url: "https://service.lumenwick.test",
        current_mode: "Public",
        monitoring_suspended: false,
        usage_tracking_enabled: true,
        idle_threshold_secs: 300,
      },
    },
    get_catalog: {
      value: {
        version: 3,
        apps: [
          {
            name: "Visual Studio Code",
            bundle_id: "com.microsoft.VSCode",
            category: "Editors & IDEs",
          },
          { name: "Terminal", bundle_id: "com.apple.Terminal", category: "Terminals" },
        ],
      },
    },
    get_wall_settings: {
      value: {
        has_session: true,
        handle: "nightowl",
        email: "owl@example.test",
        wall_rest_opt_in: false,
      },
    },
    get_settings_sync_status: { value: { status: "idle", locked_until: null } },
    get_local_usage_summary: {
      value: {
        days: [
          { local_date: "2025-03-03", active_seconds: 5400, late_night_seconds: 600 },
          { local_date: "2025-03-04", active_seconds: 3600, late_night_seconds: 0 },
        ],
        top_apps: [
          {
            app_id: "com.microsoft.VSCode",
            category: "Editors & IDEs",
            active_seconds: 6000,
            display_name: "Visual Studio Code",
          },
          { app_id: "com.apple.Terminal", category: "Terminals", active_seconds: 3000 },
        ],
        total_active_seconds: 9000,
        tz: "Europe/Berlin",
      },
    },
    get_reports_data: {
      value: {
        tz: "Europe/Berlin",
        today: "2025-03-05",
        now_local_hour: 14,
        now_local_minute: 30,
        downtime_start: "21:00",
        downtime_end: "06:00",
        strict_mode: false,
        grace_seconds: 120,
        streak_current_days: 2,
        streak_longest_days: 9,
        streak_source: "local",
        usage_hours: [
          {
            local_date: "2025-03-04",
            local_hour: 22,
            app_id: "com.microsoft.VSCode",
            category: "Editors & IDEs",
            active_seconds: 900,
          },
        ],
        nights: [
          {
            date: "2025-03-03",
            status: "clean",
            fall_hour: null,
            fall_app: null,
            streak_at_night: 1,
            late_app: null,
            late_app_name: null,
            past_cutoff_seconds: 0,
            closed_within_grace: false,
          },
          {
            date: "2025-03-04",
            status: "clean",
            fall_hour: null,
            fall_app: null,
            streak_at_night: 2,
            late_app: null,
            late_app_name: null,
            past_cutoff_seconds: 0,
            closed_within_grace: false,
          },
        ],
        app_names: { "com.microsoft.VSCode": "Visual Studio Code" },
      },
    },
    open_reports: { value: null },
    set_config: { value: null },
    request_pause_today: { value: { applied: true, pauses_remaining: 3 } },
    request_override: { value: null },
    quit_app: { defer: true },
    open_wall_url: { value: null },
    sign_out: { value: null },
    start_pairing: { value: { pair_url: "https://service.lumenwick.test/pair/abc" } },
    open_pairing_url_again: { value: null },
    cancel_pairing: { value: null },
    sync_catalog_now: { value: { ok: true, total_apps: 2 } },
    reposition_popover: { value: null },
    get_launch_at_login: { value: false },
    set_launch_at_login: { value: true },
    set_usage_tracking: { value: null },
    set_idle_threshold_secs: { value: null },
    get_notification_prefs: { value: prefs },
    set_notification_prefs: { value: prefs },
    send_test_notification: { value: true },
    get_distribution: { value: "direct" },
    get_appearance: { value: "auto" },
    set_appearance: { value: "auto" },
    show_account_settings: { value: null },
    "plugin:app|version": { value: "0.1.9" },
    "plugin:updater|check": { value: null },
    "plugin:window|set_size": { value: null },
    "plugin:window|show": { value: null },
    "plugin:window|hide": { value: null },
    "plugin:window|close": { value: null },
    "plugin:resources|close": { value: null },
    "plugin:process|restart": { defer: true },
  };
  /** @type {Record<string, Scripted>} */
  const answers = { ...defaults, ...(config.answers ?? {}) };
  const refuseListen = new Set(config.refuseListen ?? []);

  /** @type {{cmd: string, args: any, options: unknown}[]} */
  const calls = [];
  /** @type {Map<number, {fn: (value: any) => void, once: boolean}>} */
  const callbacks = new Map();
  /** @type {Map<number, {event: string, target: unknown, handler: number}>} */
  const listeners = new Map();
  /** @type {{cmd: string, args: unknown, resolve: (v: unknown) => void, reject: (e: unknown) => void}[]} */
  const pending = [];
  let nextCallback = 1;
  let nextEvent = 1;

  /**
   * @param {string} cmd
   * @param {any} args
   * @returns {Promise<unknown>}
   */
  function answer(cmd, args) {
    if (cmd === "plugin:event|listen") {
      if (refuseListen.has(args.event)) {
        return Promise.reject(`event ${args.event} may not be listened to`);
      }
      const id = nextEvent++;
      listeners.set(id, { event: args.event, target: args.target, handler: args.handler });
      return Promise.resolve(id);
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(args.eventId);
      return Promise.resolve(null);
    }
    const scripted = answers[cmd];
    if (!scripted) return Promise.reject(`Command ${cmd} not found`);
    if ("defer" in scripted) {
      return new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));
    }
    if ("error" in scripted) return Promise.reject(clone(scripted.error));
    return Promise.resolve(clone(scripted.value));
  }

  const shell = {
    metadata: {
      windowLabel: config.windowLabel ?? "main",
      webviewLabel: config.windowLabel ?? "main",
    },
    /** @param {string} cmd @param {unknown} args @param {unknown} [options] */
    invoke(cmd, args, options) {
      calls.push({ cmd, args: clone(args), options });
      return answer(cmd, args);
    },
    /** @param {(value: any) => void} fn @param {boolean} [once] */
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    /** @param {number} id */
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    /** @param {number} id @param {string} jsonText */
    runCallback(id, jsonText) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(JSON.parse(jsonText));
    },

    // What tests steer and read.
    calls,
    callbacks,
    listeners,
    /** @param {string} cmd @param {Scripted} scripted */
    script(cmd, scripted) {
      answers[cmd] = scripted;
    },
    /** @param {string} [cmd] @returns {number} calls of cmd (of any command) still waiting */
    pendingCount(cmd) {
      return pending.filter((p) => cmd === undefined || p.cmd === cmd).length;
    },
    /**
     * Settles the oldest waiting call of a deferred command.
     * @param {string} cmd
     * @param {{value: unknown} | {error: unknown}} outcome
     */
    settle(cmd, outcome) {
      const index = pending.findIndex((p) => p.cmd === cmd);
      if (index === -1) throw new Error(`no call of ${cmd} is waiting`);
      const [call] = pending.splice(index, 1);
      if ("error" in outcome) call.reject(clone(outcome.error));
      else call.resolve(clone(outcome.value));
    },
    /**
     * Delivers an event to every subscription of it, as the shell does: the envelope as JSON
     * text through runCallback.
     * @param {string} event
     * @param {unknown} [payload]
     */
    emit(event, payload = null) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        shell.runCallback(listener.handler, JSON.stringify({ event, id, payload }));
      }
    },
  };
  Object.defineProperty(target, "__lumenwick_shell", {
    value: shell,
    configurable: true,
    writable: true,
  });
  return shell;
}

/** @typedef {ReturnType<typeof installFakeShell>} FakeShell */
