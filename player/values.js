// Reading a value of a trace (docs/trace-format.md, "Values"): what kind it is, where a
// pointer leads, and how it reads in words. The model and the drawing both read values
// through these, so that a value means the same wherever it is shown.

// A pointer or a reference: a value that has an address of something else.
export function isAddress(value) {
  return typeof value === "object" && value !== null && ("pointer" in value || "reference" in value);
}

export function isReference(value) {
  return isAddress(value) && "reference" in value;
}

// A struct or class value of a block, such as a Node: it has fields.
export function isRecord(block) {
  return block.value !== null && Array.isArray(block.value.fields);
}

// A node's link: the block that its first field pointing to the start of a block points
// at, or null when no field does. A library container's node links only to its next (a
// list's); a tree's links are the library's own, not a chain the learner follows.
export function linkOf(block) {
  if (!isRecord(block)) return null;
  const node = libraryNode(block);
  const fields = node ? node.parts.filter((part) => part.label === "next") : block.value.fields;
  const link = fields.find((field) =>
    isAddress(field.value) && !isReference(field.value) && field.value.block !== undefined &&
    field.value.offset === 0);
  return link ? link.value.block : null;
}

// A block that holds one element of a standard library container that keeps each element in
// a node of its own: a map's or set's entry, a list's node, an unordered container's entry.
// The trace names it by the library's node type (std::_Rb_tree_node<std::pair<const K, V>>);
// a learner knows it as an element of the container they declared. Null for any other block.
// `container` is the container's type as written, `word` what one of its blocks is called,
// `parts` what is drawn of the node (the element: a map's key and value, a set's key; and a
// list's links, which a learner follows as a chain), and `folded` the links that the
// library keeps for itself (a tree's parent and children, a list's link back, a hash).
const NODE_TYPES = [
  { pattern: /^std::_Rb_tree_node<(.*)>$/, map: "std::map", set: "std::set", word: "entry", chained: [] },
  { pattern: /^std::__detail::_Hash_node<(.*), (?:true|false)>$/, map: "std::unordered_map",
    set: "std::unordered_set", word: "entry", chained: ["_M_nxt"] },
  { pattern: /^std::_List_node<(.*)>$/, set: "std::list", word: "node", chained: ["_M_next"] },
];

// A block's type as a learner names it: a library container's node as an element of the
// container ("entry of std::map<std::string, int>"), any other by the trace's name.
export function blockType(block) {
  const node = libraryNode(block);
  return node ? node.word + " of " + node.container : block.type;
}

// The part of a library container's node that a path within it names, in words ("key",
// "value", "element"), or null for a path to one of the library's own links.
export function nodePart(block, rest) {
  const node = libraryNode(block);
  if (!node) return null;
  const part = node.parts.find((each) => block.id + rest === each.path || (block.id + rest).startsWith(each.path + "."));
  return part ? part.label + (block.id + rest).slice(part.path.length) : null;
}

const nodes = new WeakMap();

export function libraryNode(block) {
  if (!block.type || !isRecord(block)) return null;
  if (!nodes.has(block)) nodes.set(block, nodeOf(block));
  return nodes.get(block);
}

function nodeOf(block) {
  for (const known of NODE_TYPES) {
    const match = known.pattern.exec(block.type);
    if (!match) continue;
    const storage = block.value.fields.find((field) => field.name === "_M_storage");
    if (!storage) return null;
    const pair = known.map ? /^std::pair<const (.*)>$/.exec(match[1]) : null;
    const container = pair ? known.map + "<" + pair[1] + ">" : known.set + "<" + match[1] + ">";
    const element = storage.value;
    const path = block.id + "._M_storage";
    const halves = pair && element && Array.isArray(element.fields) && element.fields.length === 2 ? element.fields : null;
    const parts = halves
      ? [{ label: "key", value: halves[0].value, path: path + "." + halves[0].name },
        { label: "value", value: halves[1].value, path: path + "." + halves[1].name }]
      : [{ label: known.word === "node" ? "element" : "key", value: element, path }];
    const links = block.value.fields.filter((field) => field !== storage);
    for (const field of links.filter((link) => known.chained.includes(link.name))) {
      parts.push({ label: "next", value: field.value, path: block.id + "." + field.name });
    }
    const folded = links.filter((link) => !known.chained.includes(link.name))
      .map((field) => ({ label: field.name, value: field.value, path: block.id + "." + field.name }));
    return { container, word: known.word, pair: halves !== null, parts, folded };
  }
  return null;
}

// The element or field parts of an aggregate value, each with its label, its value and
// its path, in the order drawn; an array or a class shown with a gap has the gap as a part
// with no value and `left` elements or members left out. Null for a value that is not an
// aggregate.
export function partsOf(value, path) {
  if (typeof value !== "object" || value === null || isAddress(value)) return null;
  if (Array.isArray(value.fields)) {
    const parts = value.fields.map((field) => ({ label: field.name, value: field.value, path: path + "." + field.name }));
    if (Number.isInteger(value.gap)) parts.splice(value.gap, 0, { gap: true, left: value.count - value.fields.length });
    return parts;
  }
  if (!Array.isArray(value.elements)) return null;
  const count = Number.isInteger(value.count) ? value.count : value.elements.length;
  const gap = Number.isInteger(value.gap) ? value.gap : value.elements.length;
  const parts = [];
  value.elements.forEach((item, number) => {
    const index = number < gap ? number : count - (value.elements.length - number);
    if (number === gap) parts.push({ gap: true, left: count - value.elements.length });
    parts.push({ label: "[" + index + "]", value: item, path: path + "[" + index + "]" });
  });
  return parts;
}

// A name for where a pointer leads, as the page writes it: "b2", "b0[0]", "b0[1]",
// "main.rows[0]", "null"; `frames` are the step's, to name a frame by its function, and `arrays` its arrays
// (TraceModel.arraysOf), to name an element of one rather than a byte. A pointer's offset
// counts from the start of a block, before the count that new[] may keep there.
export function targetName(value, frames, arrays = new Map()) {
  if (value.null) return "null";
  const offset = value.offset || 0;
  const within = (name, array) => {
    const into = offset - (array ? array.start : 0);
    if (array && into >= 0 && into % array.size === 0) return name + "[" + into / array.size + "]";
    if (!offset) return name;
    return name + " + " + offset + " bytes";
  };
  if (value.block !== undefined) return within(value.block, arrays.get(value.block));
  if (value.frame !== undefined) {
    const frame = frames[value.frame];
    return within((frame ? frame.function : "frame " + value.frame) + "." + value.variable,
      arrays.get("#" + value.frame + "." + value.variable));
  }
  if (value.released !== undefined) return within(value.released) + " (released)";
  if (value.text !== undefined) return JSON.stringify(value.text);
  return "outside";
}

// Whether a target's name is only a place, "b2 + 32 bytes", which names no variable, element
// or field: a reference there, as a structured binding's part of a library pair, is better
// read by its value.
export function namesNoPart(target) {
  return / \+ \d+ bytes$/.test(target);
}

// A scalar's text as the learner writes it: 42, true, 'A' (with its code where the
// character does not print: '\n' 10), 0.1, nan, an enumerator's name; null for any other
// value. An integer beyond JavaScript's exact ones comes as its decimal text.
export function scalarText(value) {
  if (typeof value === "number") return String(value);
  if (typeof value === "boolean") return String(value);
  if (typeof value !== "object" || value === null) return null;
  if (typeof value.integer === "string") return value.integer;
  if (typeof value.char === "string") return value.char + (value.char.includes("\\") ? " " + value.code : "");
  if (typeof value.float === "string") return value.float;
  if (typeof value.enumerator === "string") return value.enumerator;
  return null;
}

// A library string's text as the page writes it: in quotes, and after the quotes how many
// characters a long one leaves out.
export function quotedText(value) {
  return JSON.stringify(value.text) + (Number.isInteger(value.text_cut) ? " \u2026 " + value.text_cut + " more" : "");
}

// A cell draws at most this many units of a string, so that a block stays the size that the
// layout gave it; the string's history and sentences have the rest.
export const CELL_TEXT = 200;

// A library string's text as a cell draws it: quotedText, or a long one's first CELL_TEXT
// units (one fewer rather than cut a character written in two) and how many units follow.
export function cellText(value) {
  if (value.text.length <= CELL_TEXT) return quotedText(value);
  const at = /[\udc00-\udfff]/.test(value.text[CELL_TEXT]) ? CELL_TEXT - 1 : CELL_TEXT;
  return JSON.stringify(value.text.slice(0, at)) + " \u2026 " + (value.text.length - at) + " more" +
    (Number.isInteger(value.text_cut) ? " and " + value.text_cut + " left out of the trace" : "");
}

// The blocks that hold a library string's characters, each with the string's text as
// cellText writes it, among `values` and the values within them.
export function textStorage(values, found = new Map()) {
  for (const value of values) {
    if (typeof value !== "object" || value === null || isAddress(value)) continue;
    if (typeof value.text === "string" && typeof value.storage === "string") found.set(value.storage, cellText(value));
    const parts = partsOf(value, "");
    if (parts !== null) textStorage(parts.map((part) => part.value), found);
  }
  return found;
}

// What a value reads as in one short piece of text, for the step's sentence; `frames` and
// `arrays` name where a pointer leads, as for targetName.
export function brief(value, frames, arrays = new Map()) {
  const scalar = scalarText(value);
  if (scalar !== null) return scalar;
  if (isReference(value)) {
    const target = targetName(value, frames, arrays);
    return namesNoPart(target) && "value" in value ? brief(value.value, frames, arrays) : "the object " + target;
  }
  if (isAddress(value)) return "\u2192 " + targetName(value, frames, arrays);
  if (value.unset) return "not set";
  if (value.unreadable) return "unreadable";
  if (value.unknown !== undefined) return "a " + value.unknown + " (not shown)";
  if (typeof value.text === "string") return briefText(value);
  const parts = partsOf(value, "");
  if (parts === null) return value.summary || "a value";
  const shown = parts.slice(0, 6).map((part) => part.gap ? "\u2026" : brief(part.value, frames, arrays));
  return "{" + shown.join(", ") + (parts.length > 6 ? ", \u2026" : "") + "}";
}

// A library string's text in a sentence: a long one by its start and its length, so that a
// sentence neither runs on for a thousand characters nor goes past the page's width.
function briefText(value) {
  if (value.text.length <= 60) return quotedText(value);
  // Cut before a character written in two units, not between them.
  const at = /[\udc00-\udfff]/.test(value.text[40]) ? 39 : 40;
  return JSON.stringify(value.text.slice(0, at)) + " \u2026 (" + value.text.length + " characters" +
    (Number.isInteger(value.text_cut) ? " and " + value.text_cut + " more" : "") + ")";
}

// The value as a key that is the same exactly when the value itself is: a pointer by its
// address alone, so that releasing its target (which changes no pointer) is no change; an
// aggregate by its shape (its type, its labels, its length), its parts being compared one by
// one, so that an array that grows, shrinks or is emptied has changed.
export function sameness(value) {
  const scalar = scalarText(value);
  if (scalar !== null) return "scalar " + scalar;
  if (isAddress(value)) return "@" + (value.pointer || value.reference);
  if (value.unset) return "unset";
  if (value.unreadable) return "unreadable";
  if (value.unknown !== undefined) return "unknown " + value.unknown;
  if (typeof value.text === "string") return "text " + (value.text_cut || 0) + " " + value.text;
  const parts = partsOf(value, "");
  if (parts !== null) {
    return "parts " + (value.library || "") + " " +
      parts.map((part) => part.gap ? "\u2026" + part.left : part.label).join(",");
  }
  return "summary " + (value.summary || "");
}
