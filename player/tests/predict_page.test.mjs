// "Predict first" on the step page in Debian's chromium (player/browser.mjs): every question
// of every run holds its step back until it is answered, and then the step is drawn; the
// mode is reached and answered with the keyboard alone, and axe-core finds nothing in it.
//
//   PAGE=build/steps/index.html TRACES=build/steps/traces node --test player/tests/predict_page.test.mjs
//
// Whether each question's answer is the trace's is predict.test.mjs's to check.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launch, watchedPage } from "../browser.mjs";
import { violations } from "./accessibility.mjs";

assert.ok(process.env.PAGE, "PAGE must name the page to test, such as build/steps/index.html");
const pageUrl = pathToFileURL(path.resolve(process.env.PAGE)).href;
const traces = process.env.TRACES || path.join(path.dirname(path.resolve(process.env.PAGE)), "traces");
const runs = JSON.parse(readFileSync(path.join(traces, "runs.json"), "utf8"));

let browser;
let profile;
let page;
const errors = [];

before(async () => {
  profile = await mkdtemp(path.join(os.tmpdir(), "predict-page-profile-"));
  browser = await launch(profile);
  await browser.route((url) => url.protocol !== "file:", (route) => route.abort());
  page = await watchedPage(browser, errors);
});

after(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
  assert.deepEqual(errors, [], "the page reported no error");
});

async function openAt(address) {
  await page.goto("about:blank");
  await page.goto(pageUrl + "#" + address);
  await page.waitForSelector("#step-number[data-step]");
}

const step = () => page.evaluate(() => Number(document.querySelector("#step-number").dataset.step));

// In the page, for each question of the run shown: the step before it drawn, → pressed,
// and what the page shows (outside the question), its text and its address compared with
// before; then the question answered, right at every other one, and the step checked drawn
// with the verdict and the tally. Returns the faults, in words, and the times that drawing
// each question took, laid out (the questions made beforehand, as the page makes them while
// the step before is read).
function everyQuestion() {
  return page.evaluate(() => {
    const faults = [];
    const times = [];
    const predict = document.querySelector("#predict");
    const seen = () => {
      predict.hidden = true;
      const text = document.body.innerText;
      predict.hidden = false;
      const slider = document.querySelector("#step-slider");
      return { text, diagram: document.querySelector("#diagram").innerHTML, body: { ...document.body.dataset },
        slider: slider.value + " " + slider.getAttribute("aria-valuetext") };
    };
    const questions = window.stepPlayer.questions();
    questions.forEach((question, number) => {
      const where = document.body.dataset.program + "/" + document.body.dataset.architecture + "/" + question.step;
      window.stepPlayer.show(question.step - 1);
      // The answer before opened the history of its value; asking closes it.
      if (!document.querySelector("#history").hidden) document.querySelector("#history-close").click();
      const before = seen();
      const start = performance.now();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      document.body.getBoundingClientRect();
      times.push(performance.now() - start);
      const asked = seen();
      const legend = document.querySelector("#predict-question legend");
      if (!legend || legend.textContent !== question.prompt) faults.push(where + ": the question is not shown");
      if (asked.text !== before.text || asked.diagram !== before.diagram || asked.slider !== before.slider) faults.push(where + ": the page changed before the answer");
      if (asked.body.step !== String(question.step - 1)) faults.push(where + ": the page names step " + asked.body.step);
      if (location.hash.split("/")[2] === String(question.step)) faults.push(where + ": the address names the next step");
      if (document.activeElement.closest("#predict-question") === null) faults.push(where + ": the question is not focused");
      const right = number % 2 === 0;
      if (question.choices) {
        const key = right ? question.answer : question.choices.find((choice) => choice.key !== question.answer).key;
        [...document.querySelectorAll("#predict-question button")].find((button) => button.dataset.key === key).click();
      } else {
        document.querySelector("#predict-question input").value = right ? question.answer : question.answer + "1";
        document.querySelector("#predict-question button").click();
      }
      const result = document.querySelector("#predict-result");
      if (document.body.dataset.step !== String(question.step)) faults.push(where + ": the step is not drawn after the answer");
      if (result.dataset.right !== String(right)) faults.push(where + ": the verdict is " + result.dataset.right);
      if (document.querySelector("#diagram").innerHTML === before.diagram && document.querySelector("#status").textContent === "") {
        faults.push(where + ": nothing was drawn");
      }
      const tally = "This run: " + (number + 1) + (number === 0 ? " question" : " questions") + " answered, " +
        Math.ceil((number + 1) / 2) + " right.";
      if (document.querySelector("#predict-tally").textContent !== tally) faults.push(where + ": the tally is not " + tally);
    });
    return { faults, times, count: questions.length };
  });
}

test("every question of every run holds its step back until answered, then draws it", async (t) => {
  const times = [];
  for (const architecture of runs.architectures) {
    for (const name of [...runs.programs, ...runs.scenarios]) {
      await openAt(name + "/" + architecture + "/0");
      await page.keyboard.press("p");
      const checked = await everyQuestion();
      assert.deepEqual(checked.faults, [], name + " on " + architecture);
      assert.ok(checked.count > 0, name + " on " + architecture + " asks something");
      times.push(...checked.times);
    }
  }
  times.sort((one, other) => one - other);
  t.diagnostic(times.length + " questions, from the key to the question laid out: median " +
    times[times.length >> 1].toFixed(1) + " ms, 95th percentile " + times[Math.floor(times.length * 0.95)].toFixed(1) +
    " ms, longest " + times[times.length - 1].toFixed(1) + " ms");
});

test("with the mode off, and once turned off again, stepping forward asks nothing", async () => {
  await openAt("reverse_list/x86-64/0");
  const questions = await page.evaluate(() => window.stepPlayer.questions());
  const first = questions[0].step;
  for (const toggles of [0, 2]) {
    await openAt("reverse_list/x86-64/" + (first - 1));
    for (let time = 0; time < toggles; time++) await page.keyboard.press("p");
    await page.keyboard.press("ArrowRight");
    assert.equal(await step(), first);
    assert.ok(await page.locator("#predict").isHidden());
    assert.equal(await page.locator("#predict-question legend").count(), 0);
  }
});

test("the keyboard alone answers, tries again and types a number; axe-core finds nothing", async () => {
  await openAt("reverse_list/x86-64/0");
  const question = (await page.evaluate(() => window.stepPlayer.questions())).find((each) => each.kind === "pointer");
  await openAt("reverse_list/x86-64/" + (question.step - 1));
  await page.keyboard.press("p");
  await page.keyboard.press("ArrowRight");
  assert.equal(await step(), question.step - 1);
  assert.deepEqual(await violations(page), [], "with a question asked");
  // The first choice is focused; Tab moves along them to the right one.
  const focusedKey = () => page.evaluate(() => document.activeElement.dataset.key);
  for (let tries = 0; (await focusedKey()) !== question.answer && tries < question.choices.length; tries++) {
    await page.keyboard.press("Tab");
  }
  await page.keyboard.press("Enter");
  assert.equal(await step(), question.step);
  assert.equal(await page.evaluate(() => document.activeElement.id), "predict-result", "the verdict is focused, to be read");
  assert.match(await page.locator("#predict-result").textContent(), /^Right: /);
  assert.ok(await page.locator("#history").isVisible(), "the history of the value says why");
  assert.deepEqual(await violations(page), [], "with the answer shown");

  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  assert.equal(await step(), question.step - 1, "Try again goes back");
  assert.equal(await page.locator("#predict-question legend").textContent(), question.prompt);
  assert.equal(await page.locator("#predict-tally").textContent(), "This run: 0 questions answered, 0 right.");

  await openAt("jagged_sum/x86-64/0");
  const typed = (await page.evaluate(() => window.stepPlayer.questions())).find((each) => !each.choices);
  await openAt("jagged_sum/x86-64/" + (typed.step - 1));
  await page.keyboard.press("p");
  await page.keyboard.press("ArrowRight");
  // Digits typed are the answer's, not the page's keys (N, M, W and the arrows).
  await page.keyboard.type(" " + typed.answer + " ");
  assert.equal(await step(), typed.step - 1);
  await page.keyboard.press("Enter");
  assert.equal(await step(), typed.step);
  assert.match(await page.locator("#predict-result").textContent(), /^Right: /);
  assert.equal(await page.locator("#predict-tally").textContent(), "This run: 1 question answered, 1 right.");
});

test("with the mode on, a value's history shows no step after the one shown", async () => {
  await openAt("jagged_sum/x86-64/36/recursiveArraySum.row_total");
  const steps = () => page.evaluate(() => [...document.querySelectorAll("#history [data-go]")]
    .filter((button) => button.checkVisibility()).map((button) => Number(button.dataset.go)));
  const timeline = () => page.locator("#history-timeline").isVisible();
  assert.ok((await steps()).some((step) => step > 36), "the history lists later steps");
  assert.ok(await timeline(), "and draws its numbers over them");
  await page.keyboard.press("p");
  assert.deepEqual((await steps()).filter((step) => step > 36), []);
  assert.ok(!(await timeline()));
  await page.keyboard.press("ArrowLeft");
  assert.deepEqual((await steps()).filter((step) => step > 35), [], "stepping keeps them hidden");
  await page.keyboard.press("p");
  assert.ok((await steps()).some((step) => step > 36), "the mode off shows them again");
});
