// The eight display categories that usage is grouped and coloured by, and the display name of an
// application identifier on the reports page.

/**
 * @typedef {object} ReportCategory
 * @property {string} key
 * @property {string} label
 * @property {string} varName the colour token of the category
 */

/** @type {readonly ReportCategory[]} in display order */
export const reportCategories = Object.freeze([
  { key: "editor", label: "Editors & IDEs", varName: "--c-editor" },
  { key: "ai", label: "AI coding", varName: "--c-ai" },
  { key: "term", label: "Terminals", varName: "--c-term" },
  { key: "git", label: "Git clients", varName: "--c-git" },
  { key: "db", label: "Databases", varName: "--c-db" },
  { key: "container", label: "Containers", varName: "--c-container" },
  { key: "design", label: "Design", varName: "--c-design" },
  { key: "other", label: "Other", varName: "--c-other" },
]);

/**
 * The native category names that have a key of their own, matched exactly. Note the native
 * "AI Coding" against the display label "AI coding".
 * @type {Readonly<Record<string, string>>}
 */
export const catalogCategoryKeys = Object.freeze({
  "Editors & IDEs": "editor",
  "AI Coding": "ai",
  Terminals: "term",
  "Git Clients": "git",
  "Database Clients": "db",
  "Containers & Deploy": "container",
  Design: "design",
});

/**
 * @param {string | null | undefined} name a native category name
 * @returns {string} its key, else "other"
 */
export function categoryKeyOf(name) {
  if (typeof name === "string" && Object.hasOwn(catalogCategoryKeys, name)) {
    return catalogCategoryKeys[name];
  }
  return "other";
}

/**
 * The display name of an application identifier: the names object's entry when it is not
 * empty, else a name derived from the identifier (com.example.MyApp gives "My App").
 * @param {string} appId
 * @param {Record<string, string> | null | undefined} names the `app_names` of the reports data
 * @returns {string}
 */
export function reportAppName(appId, names) {
  const known = names && Object.hasOwn(names, appId) ? names[appId] : undefined;
  if (typeof known === "string" && known !== "") return known;
  let rest = appId.replace(/\.exe$/i, "");
  const lastDot = rest.lastIndexOf(".");
  if (lastDot !== -1) rest = rest.slice(lastDot + 1);
  rest = rest
    .replace(/[_-]+/g, " ")
    .replace(/([a-z])([A-Z])/g, "$1 $2")
    .trim();
  if (rest === "") return appId;
  return rest
    .split(" ")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}
