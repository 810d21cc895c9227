// What the page holds of a run, from the tracer's own file: the trace packed as
// build_page.py packs it (each frame and block by its number), and made whole by the page's
// model. For tests that read traces as the page does, without a browser.

import * as TraceModel from "../trace_model.js";

export function prepared(document) {
  const frames = [];
  const blocks = [];
  const steps = document.steps.map((step) => ({ ...step,
    frames: step.frames.map((frame) => frames.push(frame) - 1),
    blocks: step.blocks.map((block) => blocks.push(block) - 1) }));
  return TraceModel.prepare({ ...document, frames, blocks, steps });
}
