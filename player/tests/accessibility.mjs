// What axe-core finds in a page that a browser test drives: the one check of accessibility
// that the step page's, the questions' and the exercises' page tests share.

import { fileURLToPath } from "node:url";

const axeSource = fileURLToPath(new URL("../node_modules/axe-core/axe.min.js", import.meta.url));

// Runs axe-core in `page` (a Playwright page) and returns its WCAG 2.1 A and AA
// violations, in words: an empty list where it finds none.
export async function violations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: axeSource });
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
  }));
  return result.violations.map((violation) => violation.id + ": " +
    violation.nodes.slice(0, 3).map((node) => node.target.join(" ")).join(", "));
}
