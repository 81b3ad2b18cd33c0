// The service's public web site and the social network's post composer, as the popover links
// to them. Both addresses are settings of the build.

import { platformTag } from "./platform.js";

/** The root address of the public web site. */
export const siteBaseUrl = "https://lumenwick.app/";

/** The post composer that the fall screen's share button opens (query keys `text` and `url`). */
export const shareComposerUrl = "https://x.com/intent/tweet";

/**
 * @param {string} [path] a path on the site, "/" when none is given
 * @returns {string} the path resolved against the site's root
 */
export function siteUrl(path = "/") {
  return new URL(path, siteBaseUrl).toString();
}

/** @returns {string} the site's host name, as the sign-in screen names it */
export function siteHostName() {
  return new URL(siteBaseUrl).hostname;
}

/**
 * The Wall, tagged with where the visit came from.
 * @param {string} [tag] the platform's source tag
 * @returns {string}
 */
export function wallUrl(tag = platformTag) {
  const url = new URL(siteUrl("/wall"));
  url.searchParams.set("utm_source", tag);
  url.searchParams.set("utm_medium", "app");
  url.searchParams.set("utm_campaign", "app_to_web");
  return url.toString();
}
