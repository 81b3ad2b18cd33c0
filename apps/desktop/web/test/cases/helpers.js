// The cases of the date, format, night and category helpers, as [helper, arguments, expected]
// rows. Node runs them against the sources; the page suite runs them in the browser against the
// built shared module, under time zones on both sides of UTC.

/** @param {string} status */
const night = (status) => ({ status });

/** @type {[string, unknown[], unknown][]} */
export const helperCases = [
  // Calendar dates through the UTC calendar, across month and year ends, 29 February and the
  // daylight-saving weekends of Europe, North America and New Zealand.
  ["addDays", ["2024-02-28", 1], "2024-02-29"],
  ["addDays", ["2024-02-29", 1], "2024-03-01"],
  ["addDays", ["2023-02-28", 1], "2023-03-01"],
  ["addDays", ["2024-12-31", 1], "2025-01-01"],
  ["addDays", ["2025-01-01", -1], "2024-12-31"],
  ["addDays", ["2025-03-05", 0], "2025-03-05"],
  ["addDays", ["2025-03-29", 1], "2025-03-30"],
  ["addDays", ["2025-03-30", 1], "2025-03-31"],
  ["addDays", ["2025-03-08", 1], "2025-03-09"],
  ["addDays", ["2025-03-09", 1], "2025-03-10"],
  ["addDays", ["2025-11-02", 1], "2025-11-03"],
  ["addDays", ["2025-04-06", 1], "2025-04-07"],
  ["addDays", ["2025-09-28", -1], "2025-09-27"],
  ["addDays", ["2025-03-01", -120], "2024-11-01"],
  ["addDays", ["0999-12-31", 1], "1000-01-01"],
  ["formatLocalDate", [new Date(Date.UTC(2025, 0, 9, 23, 59))], "2025-01-09"],
  ["weekdayOf", ["2025-03-05"], 3],
  ["weekdayOf", ["2025-03-09"], 0],
  ["weekdayOf", ["2025-03-30"], 0],
  ["weekdayOf", ["2025-03-08"], 6],
  ["formatDateShort", ["2025-03-05"], "Mar 5"],
  ["formatDateShort", ["2025-13-01"], "Jan 1"],
  ["formatDateShort", ["2025-02-30"], "Mar 2"],
  ["formatDateShort", ["2025-12-31"], "Dec 31"],
  ["formatWeekdayDate", ["2025-03-05"], "Wed 5"],
  ["formatWeekdayDate", ["2025-11-02"], "Sun 2"],

  // Durations: round first, then split, so the minutes part stays below 60.
  ["formatMinutes", [45], "45m"],
  ["formatMinutes", [0], "0m"],
  ["formatMinutes", [125], "2h 5m"],
  ["formatMinutes", [120], "2h"],
  ["formatMinutes", [59.6], "1h"],
  ["formatMinutes", [119.6], "2h"],
  ["formatMinutes", [0.5], "1m"],
  ["formatMinutes", [0.49], "0m"],
  ["formatMinutes", [1500], "25h"],
  ["formatSeconds", [5400], "1h 30m"],
  ["formatSeconds", [3600], "1h"],
  ["formatSeconds", [30], "1m"],
  ["formatSeconds", [29], "0m"],
  ["formatSeconds", [0], "0m"],

  // Clock times: always the minutes and a blank before the suffix.
  ["formatClockTime", [21, 5], "9:05 PM"],
  ["formatClockTime", [0], "12:00 AM"],
  ["formatClockTime", [0, null], "12:00 AM"],
  ["formatClockTime", [12, 30], "12:30 PM"],
  ["formatClockTime", [11, 59], "11:59 AM"],
  ["formatClockTime", [23, 0], "11:00 PM"],
  ["formatClockTime", [null, 30], null],
  ["formatClockTime", [undefined, 30], null],

  // The curfew window: ":00" and the blank dropped, the fallbacks for what does not match.
  ["curfewRangeText", ["21:00", "06:00"], "9PM to 6AM"],
  ["curfewRangeText", ["21:30", "05:45"], "9:30PM to 5:45AM"],
  ["curfewRangeText", [null, "07:00"], "9PM to 7AM"],
  ["curfewRangeText", [undefined, undefined], "9PM to 6AM"],
  ["curfewRangeText", ["9:05", "6:00"], "9:05AM to 6AM"],
  ["curfewRangeText", ["00:00", "12:00"], "12AM to 12PM"],
  ["curfewRangeText", ["22:00:59 trailing", "6:30am"], "10PM to 6:30AM"],
  ["curfewRangeText", ["late", "5"], "9PM to 6AM"],
  ["curfewRangeText", [" 21:00", "123:00"], "9PM to 6AM"],

  // Nights: kept, tracked, and what counts neither way.
  ["isKeptNight", [night("clean")], true],
  ["isKeptNight", [night("pardoned")], true],
  ["isKeptNight", [night("fall")], false],
  ["isKeptNight", [night("unverified")], false],
  ["isKeptNight", [night("paused")], false],
  ["isTrackedNight", [night("clean")], true],
  ["isTrackedNight", [night("pardoned")], true],
  ["isTrackedNight", [night("fall")], true],
  ["isTrackedNight", [night("unverified")], false],
  ["isTrackedNight", [night("paused")], false],
  ["untrackedSummary", [[night("unverified")]], "1 not tracked"],
  [
    "untrackedSummary",
    [[night("unverified"), night("paused"), night("clean"), night("unverified")]],
    "2 not tracked · 1 paused",
  ],
  ["untrackedSummary", [[night("paused"), night("paused")]], "2 paused"],
  ["untrackedSummary", [[night("clean"), night("fall"), night("pardoned")]], ""],
  ["untrackedSummary", [[]], ""],

  // Native category names to display keys, exact and case-sensitive.
  ["categoryKeyOf", ["Editors & IDEs"], "editor"],
  ["categoryKeyOf", ["AI Coding"], "ai"],
  ["categoryKeyOf", ["Terminals"], "term"],
  ["categoryKeyOf", ["Git Clients"], "git"],
  ["categoryKeyOf", ["Database Clients"], "db"],
  ["categoryKeyOf", ["Containers & Deploy"], "container"],
  ["categoryKeyOf", ["Design"], "design"],
  ["categoryKeyOf", ["AI coding"], "other"],
  ["categoryKeyOf", ["terminals"], "other"],
  ["categoryKeyOf", ["Productivity & Tools"], "other"],
  ["categoryKeyOf", ["API Clients"], "other"],
  ["categoryKeyOf", ["Browsers"], "other"],
  ["categoryKeyOf", ["Other"], "other"],
  ["categoryKeyOf", ["toString"], "other"],
  ["categoryKeyOf", ["__proto__"], "other"],
  ["categoryKeyOf", [undefined], "other"],

  // Application names on the reports page.
  ["reportAppName", ["com.microsoft.VSCode", {}], "VSCode"],
  ["reportAppName", ["dev.warp.Warp-Stable", {}], "Warp Stable"],
  ["reportAppName", ["com.googlecode.iterm2", {}], "Iterm2"],
  ["reportAppName", ["my_app-tool.exe", {}], "My App Tool"],
  ["reportAppName", ["Cursor.EXE", {}], "Cursor"],
  ["reportAppName", ["com.example.", {}], "com.example."],
  ["reportAppName", ["com.example.MyApp", {}], "My App"],
  ["reportAppName", ["com.example.my__app--x", {}], "My App X"],
  ["reportAppName", ["com.example.MyApp", { "com.example.MyApp": "Mine" }], "Mine"],
  ["reportAppName", ["com.example.MyApp", { "com.example.MyApp": "" }], "My App"],
  ["reportAppName", ["com.example.MyApp", null], "My App"],
  ["reportAppName", ["toString", {}], "To String"],
];

/** The display categories in display order, with their labels and colour tokens. */
export const expectedCategories = [
  { key: "editor", label: "Editors & IDEs", varName: "--c-editor" },
  { key: "ai", label: "AI coding", varName: "--c-ai" },
  { key: "term", label: "Terminals", varName: "--c-term" },
  { key: "git", label: "Git clients", varName: "--c-git" },
  { key: "db", label: "Databases", varName: "--c-db" },
  { key: "container", label: "Containers", varName: "--c-container" },
  { key: "design", label: "Design", varName: "--c-design" },
  { key: "other", label: "Other", varName: "--c-other" },
];

/** escapeHtml: [text, expected] */
export const escapeCases = [
  ["plain text", "plain text"],
  [`<img src=x onerror="alert('1')">`, "&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;"],
  ["Tom & Jerry's", "Tom &amp; Jerry&#39;s"],
  ["&amp;", "&amp;amp;"],
  ["", ""],
  [42, "42"],
  [null, "null"],
];
