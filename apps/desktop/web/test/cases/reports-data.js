// A generated get_reports_data answer: a span of nights of every status and hourly usage across
// the categories and a dozen applications, as the native side would deliver it for a user who
// has used Lumenwick for that long. Deterministic: the same options give the same answer.

import { addDays } from "../../src/base/dates.js";

/**
 * @typedef {object} GeneratorOptions
 * @property {number} [days] nights in the answer (120: four months)
 * @property {string} [today] YYYY-MM-DD
 * @property {number} [seed]
 * @property {string} [downtimeStart]
 * @property {string} [downtimeEnd]
 * @property {number} [graceSeconds]
 * @property {boolean} [strict]
 * @property {Record<string, string>} [extraNames] more app_names entries
 */

/** Applications with their native category names; some have no entry in app_names. */
export const GENERATED_APPS = Object.freeze([
  {
    id: "com.microsoft.VSCode",
    name: "Visual Studio Code",
    category: "Editors & IDEs",
    weight: 10,
  },
  { id: "com.todesktop.230313mzl4w4u92", name: "Cursor", category: "AI Coding", weight: 7 },
  { id: "com.apple.Terminal", name: "Terminal", category: "Terminals", weight: 6 },
  { id: "com.googlecode.iterm2", name: null, category: "Terminals", weight: 3 },
  { id: "com.github.GitHubClient", name: "GitHub Desktop", category: "Git Clients", weight: 2 },
  { id: "com.tinyapp.TablePlus", name: "TablePlus", category: "Database Clients", weight: 2 },
  { id: "com.docker.docker", name: "Docker Desktop", category: "Containers & Deploy", weight: 2 },
  { id: "com.figma.Desktop", name: "Figma", category: "Design", weight: 2 },
  { id: "com.postmanlabs.mac", name: "Postman", category: "API Clients", weight: 1 },
  { id: "com.tinyspeck.slackmacgap", name: "Slack", category: "Communication", weight: 3 },
  { id: "org.mozilla.firefox", name: "Firefox", category: "Browsers", weight: 4 },
  { id: "dev.warp.Warp-Stable", name: null, category: "Terminals", weight: 1 },
]);

/** @param {number} seed @returns {() => number} a number in [0, 1) */
function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

/**
 * @param {GeneratorOptions} [options]
 * @returns {import("../../src/base/records.js").ReportsData}
 */
export function generateReportsData(options = {}) {
  const days = options.days ?? 120;
  const today = options.today ?? "2025-03-05";
  const rand = random(options.seed ?? 20250305);
  const pick = () => {
    const total = GENERATED_APPS.reduce((sum, app) => sum + app.weight, 0);
    let r = rand() * total;
    for (const app of GENERATED_APPS) {
      r -= app.weight;
      if (r < 0) return app;
    }
    return GENERATED_APPS[0];
  };
  const grace = options.graceSeconds ?? 300;
  const nowHour = 16;

  /** @type {import("../../src/base/records.js").LocalUsageHour[]} */
  const usage = [];
  /** @param {string} date @param {number} hour @param {number} busy */
  const hour = (date, hour, busy) => {
    if (rand() > busy) return;
    const apps = new Set([pick(), pick()]);
    for (const app of apps) {
      usage.push({
        local_date: date,
        local_hour: hour,
        app_id: app.id,
        category: app.category,
        active_seconds: 60 + Math.floor(rand() * 1500),
      });
    }
  };

  /** @type {import("../../src/base/records.js").NightReport[]} */
  const nights = [];
  let streak = 0;
  let longest = 0;
  for (let i = days; i >= 0; i--) {
    const date = addDays(today, -i);
    const weekend = [0, 6].includes(new Date(`${date}T00:00:00Z`).getUTCDay());
    const lastHour = i === 0 ? nowHour : 23;
    for (let h = 0; h <= lastHour; h++) {
      if (h < 3) hour(date, h, 0.12);
      else if (h >= 8 && h <= 18) hour(date, h, weekend ? 0.25 : 0.8);
      else if (h >= 19) hour(date, h, h >= 21 ? 0.3 : 0.5);
    }
    if (i === 0) break;
    const roll = rand();
    const status =
      roll < 0.6
        ? "clean"
        : roll < 0.72
          ? "fall"
          : roll < 0.78
            ? "pardoned"
            : roll < 0.9
              ? "unverified"
              : "paused";
    const lateApp = pick();
    const inGrace = status === "clean" && rand() < 0.3;
    const fell = status === "fall" || (status === "pardoned" && rand() < 0.6);
    if (status === "clean" || status === "pardoned") streak += 1;
    else if (status === "fall") streak = 0;
    longest = Math.max(longest, streak);
    nights.push({
      date,
      status: /** @type {any} */ (status),
      fall_hour: fell ? 21 + Math.floor(rand() * 4) : null,
      fall_app: fell ? lateApp.id : null,
      streak_at_night: streak,
      late_app: fell || inGrace ? lateApp.id : null,
      late_app_name: fell || inGrace ? (rand() < 0.5 ? lateApp.name : null) : null,
      past_cutoff_seconds: fell
        ? grace + 60 + Math.floor(rand() * 2400)
        : inGrace
          ? 20 + Math.floor(rand() * Math.max(1, grace - 20))
          : 0,
      closed_within_grace: inGrace,
    });
  }

  /** @type {Record<string, string>} */
  const names = {};
  for (const app of GENERATED_APPS) if (app.name) names[app.id] = app.name;
  return {
    tz: "Europe/Berlin",
    today,
    now_local_hour: nowHour,
    now_local_minute: 42,
    downtime_start: options.downtimeStart ?? "21:00",
    downtime_end: options.downtimeEnd ?? "06:00",
    strict_mode: options.strict ?? false,
    grace_seconds: grace,
    streak_current_days: streak,
    streak_longest_days: longest,
    streak_source: "local",
    usage_hours: usage,
    nights,
    app_names: { ...names, ...(options.extraNames ?? {}) },
  };
}
