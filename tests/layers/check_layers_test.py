#!/usr/bin/env python3
"""The layer check refuses what the include roots let through: a climbing include, a module
reached only through another module's public dependencies, and a PUBLIC dependency that no
header needs, and a desktop include of a module the executable may not use. Each case is a
small tree made in a temporary folder."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"
CMAKE = """
quillmere_module(text PUBLIC nlohmann_json::nlohmann_json)
quillmere_module(storage PUBLIC text)
quillmere_module(engine PUBLIC storage PRIVATE text)
quillmere_module(mcp PUBLIC engine)
"""
CLEAN = {
    "src/text/utf8.hpp": "#pragma once\n",
    "src/storage/pool.hpp": '#pragma once\n#include "text/utf8.hpp"\n',
    "src/engine/engine.hpp": '#pragma once\n#include "storage/pool.hpp"\n',
    "src/engine/engine.cpp": '#include "engine/engine.hpp"\n#include "text/utf8.hpp"\n#include "parts.hpp"\n',
    "src/engine/parts.hpp": "#pragma once\n",
    "src/mcp/server.hpp": '#pragma once\n#include "engine/engine.hpp"\n',
    "desktop/src/main.cpp": '#include "mcp/server.hpp"\n#include "engine/engine.hpp"\n'
                            '#include "commands/dispatch.hpp"\n',
    "desktop/src/commands/dispatch.hpp": '#pragma once\n#include "text/utf8.hpp"\n',
}


def run(files):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "src").mkdir()
        (root / "src" / "CMakeLists.txt").write_text(CMAKE)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        self.assertEqual(run(CLEAN), (0, "layers: 0 problem(s)\n"))

    def test_each_way_round_the_layers_is_refused(self):
        cases = [
            ("src/mcp/tool.cpp", '#include "../engine/engine.hpp"\n', 'climbs with ".."'),
            ("desktop/src/shell.cpp", '#include "../../src/mcp/server.hpp"\n', 'climbs with ".."'),
            ("src/mcp/tool.cpp", '#include "storage/pool.hpp"\n',
             "module mcp includes \"storage/pool.hpp\" but does not list storage"),
            ("src/engine/extra.hpp", '#include "text/utf8.hpp"\n',
             "a header of engine includes \"text/utf8.hpp\", so text must be PUBLIC"),
            ("src/storage/pool.hpp", "#pragma once\n",
             "storage lists text as PUBLIC, but none of its headers includes it"),
            ("desktop/src/app_status.cpp", '#include "storage/pool.hpp"\n',
             'the desktop includes "storage/pool.hpp", but storage is not among the modules'),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name, text=text):
                code, out = run({**CLEAN, name: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
