// A line's runs: the steps at which each line of the source is about to run, so that a
// click on a line goes to its next run (with Shift, its previous one), and the margin says
// how often each line has run before the step shown.

// The steps at each line, by "file:line", in order; made once per trace.
export function runsOf(prepared) {
  if (prepared.runs) return prepared.runs;
  const runs = new Map();
  prepared.steps.forEach((step, index) => {
    if (step.event !== "line" || step.file === null) return;
    const key = step.file + ":" + step.line;
    if (!runs.has(key)) runs.set(key, []);
    runs.get(key).push(index);
  });
  prepared.runs = runs;
  return runs;
}

// How many of the sorted `steps` come before step `index`.
function countBefore(steps, index) {
  let low = 0;
  let high = steps.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (steps[middle] < index) low = middle + 1;
    else high = middle;
  }
  return low;
}

// How often line `line` of `file` has run before step `index`.
export function timesRun(prepared, file, line, index) {
  const steps = runsOf(prepared).get(file + ":" + line) || [];
  return countBefore(steps, index);
}

// The next step after `index` at that line, or with `backward` the last before it; null
// when there is none.
export function nextRun(prepared, file, line, index, backward) {
  const steps = runsOf(prepared).get(file + ":" + line) || [];
  const before = countBefore(steps, index);
  if (backward) return before > 0 ? steps[before - 1] : null;
  const after = steps[before] === index ? before + 1 : before;
  return after < steps.length ? steps[after] : null;
}

// Writes in the margin of the source `view` (the lines of `file`) how often each line has
// run before step `index`; only the counts that changed are written again.
export function drawCounts(view, prepared, file, index) {
  const runs = runsOf(prepared);
  for (const line of view.children) {
    const steps = runs.get(file + ":" + line.dataset.line);
    if (!steps) continue;
    const times = String(countBefore(steps, index));
    const number = line.firstElementChild;
    if (number.dataset.runs !== times) {
      number.dataset.runs = times;
      line.title = "run " + times + (times === "1" ? " time" : " times") +
        " so far: click (or Enter) for its next run, Shift for its previous";
    }
  }
}
