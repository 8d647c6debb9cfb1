#!/usr/bin/env python3
"""Checks the layering of the core library and the executable, beyond what the include roots
enforce:

- no quoted include under src/ or desktop/ climbs with "..";
- a module of src/ includes only its own headers and those of the modules it lists itself in
  src/CMakeLists.txt, never one it only sees through another module's public dependencies;
- a module's headers include only modules it lists as PUBLIC, and every module it lists as
  PUBLIC is included by one of its headers (what only its .cpp files need stays PRIVATE);
- the executable (desktop/src) includes only the modules of DESKTOP_MODULES; what it needs
  of the others it reaches through the engine's interface.

Usage: check_layers.py [REPO]. Prints each violation and exits 1 when there is any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
MODULE_CALL = re.compile(r"quillmere_module\(([^)]*)\)", re.DOTALL)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc", ".mm", ".inc"}
# The modules the executable may include: the foundations and settings, the engine, the
# inbox and the watcher it drives, the agent server it runs as its `mcp` command, and the
# providers for the model files it fetches and the HTTP client of its updater.
DESKTOP_MODULES = {
    "text", "error", "files", "log", "async", "calendar", "domain", "config", "config_store",
    "providers", "engine", "inbox", "notify", "mcp",
}


def declared_modules(cmake_text):
    """Module name -> {"PUBLIC": set, "PRIVATE": set} of the modules it lists."""
    cmake_text = re.sub(r"#[^\n]*", "", cmake_text)
    modules = {}
    for call in MODULE_CALL.finditer(cmake_text):
        words = call.group(1).split()
        name, deps, scope = words[0], {"PUBLIC": set(), "PRIVATE": set()}, None
        for word in words[1:]:
            if word in deps:
                scope = word
            elif scope:
                deps[scope].add(word)
        modules[name] = deps
    # Third-party targets are not modules.
    for deps in modules.values():
        for scope in deps:
            deps[scope] &= set(modules)
    return modules


def module_of_include(path, modules):
    first = path.split("/", 1)[0]
    if "/" in path and first in modules:
        return first
    if path.endswith(".hpp") and path[: -len(".hpp")] in modules:
        return path[: -len(".hpp")]
    return None


def owning_module(file, src, modules):
    rel = file.relative_to(src)
    name = rel.parts[0] if len(rel.parts) > 1 else rel.stem
    return name if name in modules else None


def check(repo):
    src = repo / "src"
    modules = declared_modules((src / "CMakeLists.txt").read_text())
    problems = []
    public_used = {name: set() for name in modules}

    for top in ("src", "desktop"):
        for file in sorted((repo / top).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            text = file.read_text(errors="replace")
            where = file.relative_to(repo)
            module = owning_module(file, src, modules) if top == "src" else None
            is_header = file.suffix in {".hpp", ".h"}
            for match in INCLUDE.finditer(text):
                path = match.group(1)
                line = text.count("\n", 0, match.start()) + 1
                if ".." in pathlib.PurePosixPath(path).parts:
                    problems.append(f'{where}:{line}: "{path}" climbs with ".."; include it '
                                    "by its module's name")
                    continue
                if top == "desktop":
                    target = module_of_include(path, modules)
                    if target is not None and target not in DESKTOP_MODULES:
                        problems.append(f'{where}:{line}: the desktop includes "{path}", but '
                                        f"{target} is not among the modules it may include; "
                                        "reach it through the engine")
                    continue
                if module is None:
                    continue
                if (file.parent / path).is_file() and module_of_include(path, modules) is None:
                    continue  # a file beside the includer, inside the same module
                target = module_of_include(path, modules)
                if target is None:
                    problems.append(f'{where}:{line}: "{path}" names no module')
                    continue
                if target == module:
                    continue
                deps = modules[module]
                if target not in deps["PUBLIC"] | deps["PRIVATE"]:
                    problems.append(f'{where}:{line}: module {module} includes "{path}" but '
                                    f"does not list {target} in src/CMakeLists.txt")
                elif is_header:
                    public_used[module].add(target)
                    if target not in deps["PUBLIC"]:
                        problems.append(f'{where}:{line}: a header of {module} includes '
                                        f'"{path}", so {target} must be PUBLIC')

    for name, deps in modules.items():
        for dep in sorted(deps["PUBLIC"] - public_used[name]):
            problems.append(f"src/CMakeLists.txt: {name} lists {dep} as PUBLIC, but none of its "
                            "headers includes it: make it PRIVATE")
    return problems


def main():
    repo = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    problems = check(repo.resolve())
    for problem in problems:
        print(problem)
    print(f"layers: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
