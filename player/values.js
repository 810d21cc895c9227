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
// at, or null when no field does.
export function linkOf(block) {
  if (!isRecord(block)) return null;
  const link = block.value.fields.find((field) =>
    isAddress(field.value) && !isReference(field.value) && field.value.block !== undefined &&
    field.value.offset === 0);
  return link ? link.value.block : null;
}

// The element or field parts of an aggregate value, each with its label, its value and
// its path, in the order drawn; an array shown with a gap has the gap as a part with
// no value and `left` elements left out. Null for a value that is not an aggregate.
export function partsOf(value, path) {
  if (typeof value !== "object" || value === null || isAddress(value)) return null;
  if (Array.isArray(value.fields)) {
    return value.fields.map((field) => ({ label: field.name, value: field.value, path: path + "." + field.name }));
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

// A name for where a pointer leads, as the page writes it: "b2", "b0[1]", "main.rows",
// "null"; `frames` are the step's, to name a frame by its function, and `arrays` its arrays
// (TraceModel.arraysOf), to name an element of one rather than a byte. A pointer's offset
// counts from the start of a block, before the count that new[] may keep there.
export function targetName(value, frames, arrays = new Map()) {
  if (value.null) return "null";
  const offset = value.offset || 0;
  const within = (name, array) => {
    if (!offset) return name;
    const into = offset - (array ? array.start : 0);
    if (array && into >= 0 && into % array.size === 0) return name + "[" + into / array.size + "]";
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

// The blocks that hold a library string's characters, each with the string's text, among
// `values` and the values within them.
export function textStorage(values, found = new Map()) {
  for (const value of values) {
    if (typeof value !== "object" || value === null || isAddress(value)) continue;
    if (typeof value.text === "string" && typeof value.storage === "string") found.set(value.storage, value.text);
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
  if (isReference(value)) return "the object " + targetName(value, frames, arrays);
  if (isAddress(value)) return "\u2192 " + targetName(value, frames, arrays);
  if (value.unset) return "not set";
  if (value.unreadable) return "unreadable";
  if (value.unknown !== undefined) return "a " + value.unknown + " (not shown)";
  if (typeof value.text === "string") return JSON.stringify(value.text);
  const parts = partsOf(value, "");
  if (parts === null) return value.summary || "a value";
  const shown = parts.slice(0, 6).map((part) => part.gap ? "\u2026" : brief(part.value, frames, arrays));
  return "{" + shown.join(", ") + (parts.length > 6 ? ", \u2026" : "") + "}";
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
  if (typeof value.text === "string") return "text " + value.text;
  const parts = partsOf(value, "");
  if (parts !== null) {
    return "parts " + (value.library || "") + " " +
      parts.map((part) => part.gap ? "\u2026" + part.left : part.label).join(",");
  }
  return "summary " + (value.summary || "");
}
