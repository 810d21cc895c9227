"""Joins the page's scripts, ES modules that import each other, into one script that a page
opened from disk runs without loading anything (a browser loads no module over file://).

Each module runs in a scope of its own, in an order taken from its imports, every module
before those that import it; an import is bound to the exports of the module it names. The
page's scripts keep to a few forms, which are all this reads:

    import * as Values from "./values.js";
    import { element, byId as findById } from "./dom.js";
    export function name(...)    export const NAME = ...    export { name, other };

Anything else that starts a line with `import` or `export`, a module that imports another
in a circle, a name imported that its module does not export, and a script that would end
its own <script> element are faults: ModuleError, in one line.
"""

import os
import re

IMPORT = re.compile(r'import\s+(?:\*\s+as\s+(?P<namespace>\w+)|\{(?P<names>[^}]*)\})\s+'
                    r'from\s+"\./(?P<module>[\w.-]+\.js)";?\s*$')
EXPORTED = re.compile(r'export\s+((?:async\s+)?(?:function\*?|const|let|class)\s+(\w+).*)$')
EXPORT_LIST = re.compile(r'export\s*\{(?P<names>[^}]*)\};?\s*$')


class ModuleError(Exception):
    """A fault of the page's modules, in words, naming the file."""


class Module:
    """One script: its lines with imports and exports rewritten, what it imports, by module
    (names, and the names it reads through a namespace), and what it exports."""

    def __init__(self, name, text):
        self.name = name
        self.lines = []
        self.imports = {}
        self.exports = []
        namespaces = {}
        for number, line in enumerate(text.split("\n"), 1):
            where = "%s:%d" % (name, number)
            if line.startswith("import"):
                self.lines.append(self.bind(IMPORT.match(line), where, namespaces))
            elif line.startswith("export"):
                self.lines.append(self.export(line, where))
            else:
                self.lines.append(line)
        body = "\n".join(self.lines)
        for alias, module in namespaces.items():
            used = re.findall(r"(?<![\w.])%s\.(\w+)" % re.escape(alias), body)
            self.imports[module].extend(sorted(set(used)))

    def bind(self, found, where, namespaces):
        """The line that binds an import to its module's exports."""
        if not found:
            raise ModuleError("%s: an import of a form the page's joiner does not read" % where)
        module = found.group("module")
        self.imports.setdefault(module, [])
        if found.group("namespace"):
            namespaces[found.group("namespace")] = module
            return 'const %s = modules["%s"];' % (found.group("namespace"), module)
        pairs = [re.split(r"\s+as\s+", part.strip()) for part in found.group("names").split(",")
                 if part.strip()]
        self.imports[module].extend(pair[0] for pair in pairs)
        return "const { %s } = modules[\"%s\"];" % (
            ", ".join(pair[0] if len(pair) == 1 else "%s: %s" % tuple(pair) for pair in pairs),
            module)

    def export(self, line, where):
        """The line without its `export`, its names noted."""
        declared = EXPORTED.match(line)
        if declared:
            self.exports.append(declared.group(2))
            return declared.group(1)
        listed = EXPORT_LIST.match(line)
        if not listed:
            raise ModuleError("%s: an export of a form the page's joiner does not read" % where)
        self.exports.extend(part.strip() for part in listed.group("names").split(",")
                            if part.strip())
        return ""


def read_modules(folder, entry):
    """The modules that `entry` needs, itself last, each after those it imports."""
    modules, order, path = {}, [], []

    def visit(name):
        if name in path:
            circle = path[path.index(name):] + [name]
            raise ModuleError("the page's modules import each other in a circle: "
                              + " -> ".join(circle))
        if name in modules:
            return
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as stream:
                text = stream.read()
        except OSError as error:
            importer = " (imported by %s)" % path[-1] if path else ""
            raise ModuleError("%s%s could not be read: %s" % (name, importer, error.strerror))
        if "</script" in text.lower():
            raise ModuleError("%s would end its own <script> element" % name)
        path.append(name)
        module = Module(name, text)
        for imported in module.imports:
            visit(imported)
        path.pop()
        modules[name] = module
        order.append(module)

    visit(entry)
    for module in order:
        for imported, names in module.imports.items():
            missing = [name for name in names if name not in modules[imported].exports]
            if missing:
                raise ModuleError("%s imports %s from %s, which does not export it"
                                  % (module.name, ", ".join(missing), imported))
    return order


def joined_script(folder, entry):
    """One script that runs `entry` of `folder` and every module it imports, each once."""
    parts = ['"use strict";', "(() => {", "const modules = {};"]
    for module in read_modules(folder, entry):
        parts.append('modules["%s"] = (() => {' % module.name)
        parts.extend(module.lines)
        parts.append("return { %s };" % ", ".join(module.exports))
        parts.append("})();")
    parts.append("})();")
    return "\n".join(parts) + "\n"
