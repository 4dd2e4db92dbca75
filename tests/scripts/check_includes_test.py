"""scripts/check-includes over small trees, each breaking one rule."""

import os
import subprocess
import sys

import pytest

CHECKER = os.environ.get("VANTU_CHECK_INCLUDES",
                         os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-includes"))

# A layered tree: app above lib; lib has a surface header and internals in core/.
BASE_RULES = """\
lib:
app: lib
"""
BASE_FILES = {
    "lib/api.h": "#pragma once\n#include \"lib/core/detail.h\"\n",
    "lib/core/detail.h": "#pragma once\n",
    "lib/core/detail.cpp": "#include \"detail.h\"\n",
    "lib/CMakeLists.txt": "add_library(lib api.h core/detail.cpp)\n",
    "app/main.cpp": "#include \"lib/api.h\"\n#include <vector>\n",
    "app/CMakeLists.txt": "add_executable(app main.cpp)\n",
}


def run_checker(tmp_path, rules=BASE_RULES, changes=None):
    files = dict(BASE_FILES, **(changes or {}))
    for name, text in files.items():
        if text is None:
            continue
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    (tmp_path / "cmake").mkdir(exist_ok=True)
    (tmp_path / "cmake" / "include_rules.txt").write_text(rules)
    result = subprocess.run([sys.executable, CHECKER, str(tmp_path)], capture_output=True, text=True)
    return result.returncode, result.stdout


def test_a_tree_that_keeps_the_rules_passes(tmp_path):
    assert run_checker(tmp_path) == (0, "")


@pytest.mark.parametrize("rules, changes, fault", [
    # An include the table does not allow: lib reaching up into app.
    (BASE_RULES, {"lib/api.h": "#pragma once\n#include \"app/tool.h\"\n", "app/tool.h": "#pragma once\n"},
     "lib/api.h:2: includes app/tool.h: lib may not include app"),
    # Another module's internals without naming their folder.
    (BASE_RULES, {"app/main.cpp": "#include \"lib/core/detail.h\"\n"},
     "app/main.cpp:1: includes lib/core/detail.h: lib/core is internal to lib"),
    # A source of another module compiled here.
    (BASE_RULES, {"app/CMakeLists.txt": "add_executable(app main.cpp ${PROJECT_SOURCE_DIR}/lib/core/detail.cpp)\n"},
     "app/CMakeLists.txt:1: compiles lib/core/detail.cpp, a source of lib, from app"),
    (BASE_RULES, {"app/CMakeLists.txt": "add_executable(app main.cpp ../lib/core/detail.cpp)\n"},
     "app/CMakeLists.txt:1: compiles lib/core/detail.cpp, a source of lib, from app"),
    # A cycle in the table, used by includes both ways.
    ("lib: app\napp: lib\n", {"lib/api.h": "#pragma once\n#include \"app/tool.h\"\n", "app/tool.h": "#pragma once\n"},
     "folder cycle: app -> lib -> app"),
    # An allowed edge nothing uses any more.
    ("lib:\napp: lib\ntool: lib\n", {"tool/tool.cpp": "int main() { return 0; }\n"},
     "nothing in tool includes lib; remove the stale edge"),
    # Code in a folder the table does not name.
    (BASE_RULES, {"stray/x.cpp": "#include \"lib/api.h\"\n"}, "stray/x.cpp: is in no module"),
    # A quoted include that is in neither the tree nor the generated list.
    (BASE_RULES, {"app/main.cpp": "#include \"lib/api.h\"\n#include \"lib/missing.h\"\n"},
     "app/main.cpp:2: includes \"lib/missing.h\", which is not in the tree"),
    # A table line for a folder that is gone.
    ("lib:\napp: lib\ngone:\n", {}, "gone is not a folder of the tree"),
])
def test_a_broken_rule_is_reported_with_its_place(tmp_path, rules, changes, fault):
    status, output = run_checker(tmp_path, rules, changes)
    assert status == 1
    assert fault in output


def test_another_modules_internals_pass_where_their_folder_is_named(tmp_path):
    rules = "lib:\napp: lib lib/core\n"
    changes = {"app/main.cpp": "#include \"lib/api.h\"\n#include \"lib/core/detail.h\"\n"}
    assert run_checker(tmp_path, rules, changes) == (0, "")
