#!/usr/bin/env python3
"""The page's command module matches the native command table: the same commands, each with
the same argument keys, and the same event names; no other page script reaches the bridge or
names an event itself. Only the controller (app.js) calls the command module and changes the
store; the views and helpers render and bind handlers, and the controller touches no page
element itself.

usage: page_commands_check.py REPO
"""
import pathlib
import re
import sys

EVENT = re.compile(r"""["']((?:engine|llm|tray):[a-z_]+)["']""")

# The scripts with a part of their own in the page's rule: the bridge's module, the store, and
# the controller, which alone uses both.
COMMAND_MODULE, STORE_MODULE, CONTROLLER = "commands.js", "store.js", "app.js"

# What only the controller may do: call the program (through the command module) and change
# the store.
CONTROLLER_ONLY = (
    (r"\bqm\s*\.\s*(?:api|listen|setWindowTitle)\b", "uses the command module"),
    (r"\bapi\s*\.\s*\w+\s*\(", "calls a command"),
    (r"\bstore\s*\.\s*set\s*\(", "writes the store"),
)
# What the controller leaves to the views: the page's elements.
VIEW_ONLY = (
    (r"(?<![\w.])\$\s*\(|\bkit\s*\.\s*\$\b", "reads a page element"),
    (r"\bdocument\s*\.", "reaches the document"),
)


def native_commands(dispatch):
    start = dispatch.index("command_table()")
    table = dispatch[start:dispatch.index("return table;", start)]
    entries = list(re.finditer(r'\{"(\w+)",', table))
    commands = {}
    for i, entry in enumerate(entries):
        end = entries[i + 1].start() if i + 1 < len(entries) else len(table)
        body = table[entry.end():end]
        commands[entry.group(1)] = set(re.findall(r'args\.\w+(?:<[^>]+>)?\("(\w+)"', body))
    return commands


def page_commands(module):
    block = re.search(r"var COMMANDS = \{\n(.*?)\n  \};", module, re.S)
    if not block:
        raise SystemExit("commands.js: no COMMANDS table found")
    commands = {}
    for line in block.group(1).splitlines():
        row = re.fullmatch(r"\s*(\w+): \[(.*)\],?", line)
        if not row:
            raise SystemExit(f"commands.js: unreadable table line: {line.strip()}")
        commands[row.group(1)] = set(re.findall(r"'(\w+)'", row.group(2)))
    return commands


def check(repo):
    problems = []
    dispatch = (repo / "desktop/src/commands/dispatch.cpp").read_text()
    ui = repo / "desktop/ui"
    module = (ui / "commands.js").read_text()

    native, page = native_commands(dispatch), page_commands(module)
    for name in sorted(native.keys() - page.keys()):
        problems.append(f"the page has no function for the command {name}")
    for name in sorted(page.keys() - native.keys()):
        problems.append(f"the page declares {name}, which the native side does not answer")
    for name in sorted(native.keys() & page.keys()):
        if native[name] != page[name]:
            problems.append(f"{name}: the native side reads {sorted(native[name])}, "
                            f"the page sends {sorted(page[name])}")

    sent = set()
    for file in sorted((repo / "desktop/src").rglob("*.cpp")):
        sent |= set(EVENT.findall(file.read_text()))
    declared = set(EVENT.findall(module))
    for name in sorted(sent - declared):
        problems.append(f"the page has no constant for the event {name}")
    for name in sorted(declared - sent):
        problems.append(f"the page declares the event {name}, which the native side never sends")

    for file in sorted(ui.glob("*.js")):
        if file.name == "commands.js":
            continue
        text = file.read_text()
        for pattern, what in ((r"\binvoke\s*\(", "calls invoke"),
                              (r"\bquillmere\s*\.", "reaches the bridge"),
                              (EVENT.pattern, "names an event")):
            for match in re.finditer(pattern, text):
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"desktop/ui/{file.name}:{line}: {what} outside commands.js")
    problems += roles(ui)
    return problems


def findings(name, text, rules, where):
    found = []
    for pattern, what in rules:
        for match in re.finditer(pattern, text):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"desktop/ui/{name}:{line}: {what} {where}")
    return found


# Each page script keeps to its part: the controller alone acts, the others render.
def roles(ui):
    problems = []
    for file in sorted(ui.glob("*.js")):
        text = file.read_text()
        if file.name == CONTROLLER:
            problems += findings(file.name, text, VIEW_ONLY, "in the controller (a view's work)")
        elif file.name not in (COMMAND_MODULE, STORE_MODULE):
            problems += findings(file.name, text, CONTROLLER_ONLY, "outside the controller (app.js)")
    return problems


def main():
    problems = check(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
