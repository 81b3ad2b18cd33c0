// The About pane: the brand, the version with the update controls, the links to the public web
// site and the year line.

import { escapeHtml, openWallUrl } from "../base/index.js";
import { brandMark } from "../popover/chrome.js";
import { openWall, openWebsite } from "../popover/frame.js";
import { siteUrl } from "../popover/site.js";
import { renderUpdateSection, wireUpdateSection } from "../popover/update.js";

/** The site pages the pane links to besides the root and the Wall, with the console's texts. */
export const aboutPageLinks = Object.freeze([
  {
    id: "aboutDashboardLink",
    label: "Dashboard",
    path: "/dashboard",
    failure: "Failed to open dashboard:",
  },
  {
    id: "aboutPrivacyLink",
    label: "Privacy",
    path: "/privacy-policy",
    failure: "Failed to open privacy policy:",
  },
  { id: "aboutTermsLink", label: "Terms", path: "/terms", failure: "Failed to open terms:" },
]);

/**
 * @param {Date} now
 * @returns {string} "© 2025 Lumenwick", the year as the clock has it
 */
export function yearLine(now) {
  return `© ${now.getFullYear()} Lumenwick`;
}

/** @returns {string} the pane's markup */
export function renderAboutPane() {
  const separator = '<span aria-hidden="true">·</span>';
  const links = [
    `<a class="link-btn" id="aboutWebsiteLink" href="${escapeHtml(siteUrl("/"))}">Website</a>`,
    '<button type="button" class="link-btn" id="aboutWallLink">View the Wall</button>',
    ...aboutPageLinks.map(
      (link) =>
        `<button type="button" class="link-btn" id="${link.id}">${escapeHtml(link.label)}</button>`,
    ),
  ].join(separator);
  return (
    '<div class="about-hero">' +
    `<div class="brand-mark" aria-hidden="true">${brandMark()}</div>` +
    '<div class="about-name">Lumenwick</div>' +
    `<div id="aboutUpdateSection">${renderUpdateSection()}</div>` +
    `<div class="about-links">${links}</div>` +
    `<div class="setting-note" id="aboutYear">${escapeHtml(yearLine(new Date()))}</div>` +
    "</div>"
  );
}

/** Attaches the update buttons and the links. */
export function wireAboutPane() {
  const section = document.getElementById("aboutUpdateSection");
  if (section) wireUpdateSection(section);
  document.getElementById("aboutWebsiteLink")?.addEventListener("click", (event) => {
    event.preventDefault();
    void openWebsite();
  });
  document.getElementById("aboutWallLink")?.addEventListener("click", () => void openWall());
  for (const link of aboutPageLinks) {
    document.getElementById(link.id)?.addEventListener("click", () => {
      openWallUrl(siteUrl(link.path)).catch((err) => console.error(link.failure, err));
    });
  }
}
