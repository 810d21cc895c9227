// Opens the step-by-step page at each address given, in Debian's Chromium driven by
// playwright-core, and prints, one JSON line per address, what the page's <body> says it
// shows: {"program", "architecture", "step"}. Used by readme_checks/check_readme_links.py.
//
//   node readme_checks/page_steps.mjs build/steps/index.html reverse_list/x86-64/45 ...
//
// The browser is the page tests' own (player/browser.mjs, after npm ci --prefix player).

import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { launch } from "../player/browser.mjs";

const [page, ...addresses] = process.argv.slice(2);
if (!page || addresses.length === 0) {
  console.error("usage: node readme_checks/page_steps.mjs PAGE PROGRAM/ARCHITECTURE/STEP...");
  process.exit(2);
}

const profile = await mkdtemp(path.join(os.tmpdir(), "page-steps-profile-"));
const browser = await launch(profile);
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
