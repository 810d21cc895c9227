// The diagram's boxes kept from step to step: a box that would be drawn the same as at the
// step before is that box again, moved into place if need be, not a new one; its cells and
// arrows still join the step's drawing.

// array points ("b0[2]"), and change when a block's type is learnt.
export function keptBox(diagram, key, boxSignature, drawing, paint) {
  const signature = boxSignature + " | " + drawing.arraysKey;
  let kept = diagram.boxes.get(key);
  if (!kept || kept.signature !== signature) {
    const part = { ...drawing, cells: new Map(), edges: [] };
    kept = { signature, element: paint(part), part };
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
