// The About pane: the brand, the version with the update controls, the links to the public web
// site and the year line.

import { byId, html, openWallUrl, wire } from "../base/index.js";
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

/** @returns {import("../base/html.js").Markup} the pane's markup */
export function renderAboutPane() {
  const separator = html`<span aria-hidden="true">·</span>`;
  const links = [
    html`<a class="link-btn" id="aboutWebsiteLink" href="${siteUrl("/")}">Website</a>`,
    html`<button type="button" class="link-btn" id="aboutWallLink">View the Wall</button>`,
    ...aboutPageLinks.map(
      (link) => html`<button type="button" class="link-btn" id="${link.id}">${link.label}</button>`,
    ),
  ].flatMap((link, i) => (i === 0 ? [link] : [separator, link]));
  return html`<div class="about-hero"><div class="brand-mark" aria-hidden="true">${brandMark()}</div><div class="about-name">Lumenwick</div><div id="aboutUpdateSection">${renderUpdateSection()}</div><div class="about-links">${links}</div><div class="setting-note" id="aboutYear">${yearLine(new Date())}</div></div>`;
}

/** Attaches the update buttons and the links. */
export function wireAboutPane() {
  const section = byId("aboutUpdateSection");
  if (section) wireUpdateSection(section);
  wire("aboutWebsiteLink", "click", (event) => {
    event.preventDefault();
    void openWebsite();
  });
  wire("aboutWallLink", "click", () => void openWall());
  for (const link of aboutPageLinks) {
    wire(link.id, "click", () => {
      openWallUrl(siteUrl(link.path)).catch((err) => console.error(link.failure, err));
    });
  }
}
