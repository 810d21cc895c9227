// Making the page's elements. Everything from a trace reaches the page as text
// (textContent, setAttribute), never as markup: a program's output or a variable's name
// is whatever the program made it.

// A new element of `tag` with `className` and, when given, `text` as its text.
export function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// The element whose id is `id`.
export function byId(id) {
  return document.getElementById(id);
}
