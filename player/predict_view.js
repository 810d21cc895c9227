// "Predict first": with the mode on, stepping forward onto a step that predict.js asks
// about stops before that step is drawn and shows its question instead; the step is drawn
// once the question is answered, with whether the answer was right. Until then nothing of
// the step is on the page: not drawn, not in its text, not in its address, since the page
// still shows the step before. The mode is off until the learner turns it on.
//
// Each run keeps, while the page is open, the answer given to each of its questions; the
// tally counts the questions answered and those whose last answer was right. A question
// answered is not asked again on the way forward; "Try again" goes back and asks it again.

import * as Dom from "./dom.js";
import * as Predict from "./predict.js";

const element = Dom.element;

// The panel in `parts` ({ toggle, panel, tally, question, result, again, history: the
// history panel, whose later steps the mode hides }) and the page's
// `go(index)`, which draws a step, `now()`, which says what is shown ({ ready, step, run }),
// `why(path)`, which opens the history of a value, and `hide()`, which closes whatever
// would tell the next step (the history of a value lists every step of its life).
export function start(parts, hooks) {
  const view = { ...parts, ...hooks, on: false, asking: null, answered: null, runs: new Map(), ahead: false };
  parts.toggle.addEventListener("click", () => toggle(view));
  parts.again.addEventListener("click", () => again(view));
  parts.question.addEventListener("submit", (event) => {
    event.preventDefault();
    const typed = parts.question.querySelector("input");
    if (typed && view.asking) answer(view, typed.value);
  });
  parts.question.addEventListener("click", (event) => {
    const chosen = event.target.closest("button[data-key]");
    if (chosen && view.asking) answer(view, chosen.dataset.key);
  });
  new MutationObserver(() => hideLater(view)).observe(parts.history, { childList: true, subtree: true });
  return view;
}

export function toggle(view) {
  view.on = !view.on;
  view.toggle.setAttribute("aria-pressed", String(view.on));
  view.panel.hidden = !view.on;
  document.body.toggleAttribute("data-predict", view.on);
  hideLater(view);
  if (!view.on) {
    view.asking = null;
    view.answered = null;
  }
  draw(view);
  readAhead(view);
}

// Called before the page steps forward onto step `index`: true when the step is held back
// for its question, which is then shown (or, asked already, focused again).
export function holdBack(view, index) {
  if (!view.on) return false;
  if (view.asking) {
    focusQuestion(view);
    return true;
  }
  const { ready, run } = view.now();
  const question = ready ? Predict.questionAt(ready, index) : null;
  if (!question || answersOf(view, run).has(index)) return false;
  ask(view, question);
  return true;
}

// Called once the page has drawn a step: a question or an answer about another step
// than the one now shown is put away.
export function moved(view) {
  const { step, run } = view.now();
  if (view.asking && (view.asking.run !== run || view.asking.question.step !== step + 1)) view.asking = null;
  if (view.answered && (view.answered.run !== run || view.answered.question.step !== step)) view.answered = null;
  draw(view);
  hideLater(view);
  readAhead(view);
}

// A value's history lists the steps of its whole life, the later ones too, which would
// answer the questions ahead: with the mode on, the entries and origins after the step shown
// are hidden (and the line of its numbers, player.css).
function hideLater(view) {
  const { step } = view.now();
  for (const button of view.history.querySelectorAll("[data-go]")) {
    const shown = button.closest("li") || button;
    const later = view.on && Number(button.dataset.go) > step;
    if (shown.hidden !== later) shown.hidden = later;
  }
}

// The questions of the steps just ahead are made while the learner reads this one, so that
// the step forward draws its question at once: making them reads a stretch of steps.
const later = window.requestIdleCallback || ((work) => setTimeout(work, 50));

function readAhead(view) {
  if (!view.on || view.ahead) return;
  view.ahead = true;
  later(() => {
    view.ahead = false;
    const { ready, step } = view.now();
    if (view.on && ready && step + 1 < ready.steps.length) Predict.questionAt(ready, step + 1);
  });
}

function ask(view, question) {
  view.asking = { question, run: view.now().run };
  view.answered = null;
  view.hide();
  draw(view);
  focusQuestion(view);
}

function answer(view, given) {
  const { question, run } = view.asking;
  const right = Predict.isRight(question, given);
  answersOf(view, run).set(question.step, right);
  view.asking = null;
  view.answered = { question, run, right, given };
  view.go(question.step);
  // go() leaves the answer in place when the step was drawn; a step that could not be
  // (a run changed meanwhile) takes it away.
  if (!view.answered) return;
  if (question.path) view.why(question.path);
  draw(view);
  view.result.focus();
}

// Back to the step before the question's, and the question once more.
function again(view) {
  const { question, run } = view.answered || {};
  if (!question) return;
  answersOf(view, run).delete(question.step);
  view.answered = null;
  view.go(question.step - 1);
  ask(view, question);
}

function answersOf(view, run) {
  if (!view.runs.has(run)) view.runs.set(run, new Map());
  return view.runs.get(run);
}

function focusQuestion(view) {
  const first = view.question.querySelector("button, input");
  if (first) first.focus();
}

// ---- drawing ----

function draw(view) {
  // While a question waits, the history of a value is not shown either: it lists every
  // step of the value's life, the next one's too (player.css).
  document.body.toggleAttribute("data-predicting", view.asking !== null);
  if (!view.on) return;
  const answers = answersOf(view, view.now().run);
  const right = [...answers.values()].filter(Boolean).length;
  view.tally.textContent = "This run: " + answers.size + (answers.size === 1 ? " question" : " questions") +
    " answered, " + right + " right.";
  view.question.replaceChildren(...(view.asking ? questionParts(view.asking.question) : []));
  view.question.hidden = !view.asking;
  const answered = view.answered;
  view.result.textContent = answered ? resultWords(answered) : view.asking ? "" :
    "Step forward: the page asks before each step that turns a link, makes, releases or loses a block, writes out, " +
    "returns, sets a value or meets an error.";
  view.result.dataset.right = answered ? String(answered.right) : "";
  view.again.hidden = !answered;
}

// The question as a group: its prompt, then a button for each choice, or a field for a
// number and a button to check it.
function questionParts(question) {
  const group = element("fieldset");
  group.append(element("legend", "", question.prompt));
  if (question.choices) {
    const list = element("div", "predict-choices");
    for (const choice of question.choices) {
      const button = element("button", "", choice.label);
      button.type = "button";
      button.dataset.key = choice.key;
      list.append(button);
    }
    group.append(list);
  } else {
    const label = element("label", "", "Your answer, a whole number ");
    const field = element("input");
    field.type = "text";
    field.inputMode = "numeric";
    field.autocomplete = "off";
    label.append(field);
    const check = element("button", "", "Check");
    check.type = "submit";
    group.append(label, " ", check);
  }
  return [group];
}

function resultWords({ question, right, given }) {
  const answer = Predict.answerWords(question);
  if (right) return "Right: " + answer + ". The step is drawn below.";
  const said = question.choices ? (question.choices.find((choice) => choice.key === given) || { label: given }).label : given.trim() || "nothing";
  return "Not this time: you said " + said + "; the answer is " + answer + ". The step is drawn below" +
    (question.path ? ", with the history of the value: why it holds what it holds." : ".");
}
