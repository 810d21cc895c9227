// The diagram's boxes kept from step to step: a box that would be drawn the same as at the
// step before is that box again, moved into place if need be, not a new one; its cells and
// arrows still join the step's drawing.

// The box kept under `key` if it was drawn with the same signature, else a new one drawn
// by `paint`; either way, its cells and arrows join the drawing of the step. A pointer
// into an array is named by its element ("b0[2]"), which the array's element size and
// start say: a box is drawn again when an array that it read them of has changed (its
// block's type learnt, or made or released), and only then, so that a new array block
// does not draw every other box again.
export function keptBox(diagram, key, signature, drawing, paint) {
  let kept = diagram.boxes.get(key);
  if (!kept || kept.signature !== signature || !sameArrays(kept.arraysRead, drawing.arrays)) {
    const arraysRead = new Map();
    const arrays = { get: (name) => {
      const array = drawing.arrays.get(name);
      arraysRead.set(name, array);
      return array;
    } };
    const part = { ...drawing, arrays, cells: new Map(), edges: [] };
    kept = { signature, element: paint(part), part, arraysRead };
    diagram.boxes.set(key, kept);
  }
  for (const [path, cell] of kept.part.cells) drawing.cells.set(path, cell);
  drawing.edges.push(...kept.part.edges);
  return kept.element;
}

// Makes `boxes` the children of `parent`, in order, moving none that is already in place.
export function keepChildren(parent, boxes) {
  boxes.forEach((box, position) => {
    if (parent.children[position] !== box) parent.insertBefore(box, parent.children[position] || null);
  });
  while (parent.children.length > boxes.length) parent.lastElementChild.remove();
}

// Whether each array read (by name: a block's id or a frame's variable) is as it was read:
// there or not, and of the same element size and start.
function sameArrays(read, arrays) {
  for (const [name, array] of read) {
    const now = arrays.get(name);
    if (now === array) continue;
    if (!now || !array || now.size !== array.size || now.start !== array.start) return false;
  }
  return true;
}
