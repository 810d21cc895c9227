// The browser that the page's test and benchmark open the page in: Debian's chromium,
// driven by playwright-core, with the flags of chromium.json, headless, in a window of one
// size.

import { readFile } from "node:fs/promises";
import { chromium } from "playwright-core";

// The window the page is drawn in, unless a test sets another.
export const VIEWPORT = { width: 1440, height: 1000 };

// A browser with a profile of its own in the folder `profile`.
export async function launch(profile) {
  const settings = JSON.parse(await readFile(new URL("chromium.json", import.meta.url), "utf8"));
  return chromium.launchPersistentContext(profile, { ...settings, headless: true, viewport: VIEWPORT });
}
