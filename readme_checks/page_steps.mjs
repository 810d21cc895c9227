// Opens the step-by-step page at each address given, in Debian's Chromium driven by
// playwright-core, and prints, one JSON line per address, what the page's <body> says it
// shows: {"program", "architecture", "step"}. Used by readme_checks/check_readme_links.py.
//
//   node readme_checks/page_steps.mjs build/steps/index.html reverse_list/x86-64/45 ...
//
// playwright-core is the page tests' own (npm ci --prefix player); the browser's path and
// flags are player/chromium.json's.

import { readFile, mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const player = new URL("../player/", import.meta.url);
const { chromium } = createRequire(new URL("package.json", player))("playwright-core");
const browserSettings = JSON.parse(await readFile(new URL("chromium.json", player), "utf8"));

const [page, ...addresses] = process.argv.slice(2);
if (!page || addresses.length === 0) {
  console.error("usage: node readme_checks/page_steps.mjs PAGE PROGRAM/ARCHITECTURE/STEP...");
  process.exit(2);
}

const profile = await mkdtemp(path.join(os.tmpdir(), "page-steps-profile-"));
const browser = await chromium.launchPersistentContext(profile, { headless: true, ...browserSettings });
try {
  // The page opens from disk and needs nothing else.
  await browser.route((url) => url.protocol !== "file:", (route) => route.abort());
  const tab = await browser.newPage();
  for (const address of addresses) {
    await tab.goto("about:blank");
    await tab.goto(pathToFileURL(path.resolve(page)).href + "#" + address);
    await tab.waitForSelector("body[data-step]", { state: "attached" });
    const shown = await tab.evaluate(() => {
      const { program, architecture, step } = document.body.dataset;
      return { program, architecture, step };
    });
    console.log(JSON.stringify(shown));
  }
} finally {
  await browser.close();
  await rm(profile, { recursive: true, force: true });
}
