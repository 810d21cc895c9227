// The diagram's arrows: from each pointer's cell that has one to the block it points into,
// along the lanes that the layout leaves free, so that no arrow crosses a box.

import * as TraceModel from "./trace_model.js";
import * as Layout from "./layout.js";

const SVG = "http://www.w3.org/2000/svg";

// Lines that run only through the lanes the layout leaves free: the gap between stack
// and free store, the gaps between rows, and the margin right of the last column.
export function routeArrows(diagram, drawing) {
  const layout = diagram.layout;
  const places = drawing.placed.places;
  const origin = diagram.container.getBoundingClientRect();
  const routes = [];
  drawing.edges.forEach((edge, number) => {
    const place = places.get(edge.into);
    const fromStack = edge.path.startsWith("#");
    if (!place || (fromStack && layout.stacked)) return;
    const rect = edge.from.getBoundingClientRect();
    const from = { x: rect.right - origin.left, y: rect.top - origin.top + rect.height / 2 };
    const lane = (number % 5) * 5;
    const points = fromStack ? fromStackTo(from, place, layout, lane)
      : fromBlockTo(from, places.get(TraceModel.ownerOf(edge.path)), place, layout, lane);
    routes.push({ edge, d: "M" + points.map((point) => point[0].toFixed(1) + "," + point[1].toFixed(1)).join(" L") });
  });
  return routes;
}

export function drawArrows(diagram, drawing, routes, height) {
  diagram.container.style.height = height + "px";
  const svg = diagram.arrows;
  svg.setAttribute("width", diagram.layout.width);
  svg.setAttribute("height", height);
  svg.replaceChildren(...routes.map(({ edge, d }) => {
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    path.setAttribute("data-edge", edge.path);
    path.setAttribute("data-target", edge.into);
    const change = drawing.changes.leaves.get(edge.path);
    const dangling = edge.value.released !== undefined;
    path.setAttribute("class", "edge" + (dangling ? " dangling" : ""));
    if (change) path.setAttribute("data-changed", change);
    path.setAttribute("marker-end", "url(#" + (change ? "head-changed" : dangling ? "head-dangling" : "head") + ")");
    return path;
  }));
}

// From a variable's cell, across to the lane before the free store, then into the block:
// from the side for the first column, from above for the others.
function fromStackTo(from, to, layout, lane) {
  const laneX = layout.heapLeft - Layout.STACK_GAP / 2 - 10 + lane;
  if (to.x === layout.heapLeft) {
    const y = Math.min(Math.max(from.y, to.y + 12), to.y + to.height - 12);
    return [[from.x, from.y], [laneX, from.y], [laneX, y], [to.x, y]];
  }
  const aboveY = to.y - 14 - lane;
  return [[from.x, from.y], [laneX, from.y], [laneX, aboveY], [to.x + 24 + lane, aboveY], [to.x + 24 + lane, to.y]];
}

// From a node's last field to another block: straight to the next block of the row,
// else out through the gap after the node and along the lanes between rows.
function fromBlockTo(from, source, to, layout, lane) {
  const exitX = source.x + source.width + 12 + lane;
  const sameRow = to.y === source.y;
  if (sameRow && to.x === source.x + source.width + Layout.COLUMN_GAP) return [[from.x, from.y], [to.x, from.y]];
  const belowSource = source.y + source.height + 14 + lane;
  const intoX = to.x + 24 + lane;
  if (sameRow) {
    return [[from.x, from.y], [exitX, from.y], [exitX, belowSource], [intoX, belowSource], [intoX, to.y + to.height]];
  }
  const aboveTarget = to.y - 14 - lane;
  if (to.y > source.y && to.y - (source.y + source.height) <= Layout.ROW_GAP + 1) {
    return [[from.x, from.y], [exitX, from.y], [exitX, aboveTarget], [intoX, aboveTarget], [intoX, to.y]];
  }
  const rightX = layout.heapRight + 16 + lane;
  return [[from.x, from.y], [exitX, from.y], [exitX, belowSource], [rightX, belowSource],
    [rightX, aboveTarget], [intoX, aboveTarget], [intoX, to.y]];
}
