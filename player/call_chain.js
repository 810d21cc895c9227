// The call chain, in one line among the controls: "main → recursiveArraySum(2) → …", so in
// view however tall the stack, each call a button to its frame. It takes the room the
// controls leave on their line, and no line of its own, so that it moves nothing below.

import * as Dom from "./dom.js";
import * as Values from "./values.js";
import { callWords } from "./trace_model.js";

const element = Dom.element;

// A call as the chain writes it: its function and its arguments that are scalars (as the
// learner writes them), others as "…": "recursiveArraySum(2)"; main alone.
export function compactCall(frame) {
  const shown = frame.variables.filter((variable) => variable.kind === "argument" && variable.name !== "this")
    .map((variable) => Values.scalarText(variable.value) ?? "\u2026");
  const numbers = shown.filter((each) => each !== "\u2026");
  if (frame.function === "main" && shown.length === 0) return "main";
  return callWords(frame.function, numbers.length ? numbers : shown.length ? ["\u2026"] : []);
}

// Draws the chain of `frames` into `nav`; `go(depth)` shows that frame. The first two calls
// and the last three stand for a deep stack. False when the chain drawn is the same, and
// was left as it was.
export function draw(nav, frames, go) {
  const calls = frames.map(compactCall);
  const key = calls.join(" ");
  if (nav.dataset.key === key) return false;
  nav.dataset.key = key;
  const shown = calls.length > 6 ? [0, 1, null, calls.length - 3, calls.length - 2, calls.length - 1]
    : calls.map((call, depth) => depth);
  const items = [];
  shown.forEach((depth, number) => {
    if (number > 0) items.push(element("span", "arrow", " \u2192 "));
    if (depth === null) {
      items.push(element("span", "", "\u2026 " + (calls.length - 5) + " calls \u2026"));
      return;
    }
    const button = element("button", "", calls[depth]);
    button.type = "button";
    button.addEventListener("click", () => go(depth));
    if (depth === calls.length - 1) button.setAttribute("aria-current", "true");
    items.push(button);
  });
  nav.replaceChildren(...items);
  return true;
}
