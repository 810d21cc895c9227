// The browser that the page's test and benchmark open the page in: Debian's chromium,
// driven by playwright-core, with the flags of chromium.json, headless, in a window of one
// size.

import { readFile } from "node:fs/promises";
import { chromium } from "playwright-core";

// The window the page is drawn in, unless a test sets another.
export const VIEWPORT = { width: 1440, height: 1000 };

// A browser with a profile of its own in the folder `profile`. No wait in it is bounded by
// the clock, its start included: on a loaded machine a step may take long to come, and
// whoever runs it (ctest, CI) bounds the whole run instead.
export async function launch(profile) {
  const settings = JSON.parse(await readFile(new URL("chromium.json", import.meta.url), "utf8"));
  const browser = await chromium.launchPersistentContext(profile, {
    ...settings, headless: true, viewport: VIEWPORT, timeout: 0 });
  browser.setDefaultTimeout(0);
  return browser;
}

// A new tab of `browser` that notes in `errors` every error its page reports, thrown or
// written to the console.
export async function watchedPage(browser, errors) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  return page;
}
