"""The folder maps of README.md and docs/architecture.md against the table of
modules in cmake/include_rules.txt, so that the docs name every folder, say
where to start reading it, and give the dependencies the build enforces."""

import os
import re

import pytest

ROOT = os.environ.get("VANTU_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as text:
        return text.read()


def modules():
    """module -> set of the folders its line allows."""
    table = {}
    for line in read("cmake/include_rules.txt").splitlines():
        line = line.split("#", 1)[0].strip()
        name, sep, rest = line.partition(":")
        if sep and name != "generated":
            table[name.strip()] = set(rest.split())
    return table


def section(text, heading):
    """The text of a '## heading' section, up to the next '## '."""
    match = re.search(r"^## " + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    assert match, f"no section '## {heading}'"
    return match.group(1)


def table_rows(text):
    """The cells of each row of the first Markdown table in TEXT."""
    rows = []
    for line in text.splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows[1:]


def named(cell):
    return set(re.findall(r"`([^`]+)`", cell))


def how_a_folder_map_names(module):
    """A folder map names a top-level or sim/ module by its path and a
    deeper one (tests/unit/..., examples/app-c) by its folder under the top."""
    parts = module.split("/")
    return module + "/" if len(parts) == 1 or parts[0] == "sim" else parts[1] + "/"


STAND_IN = {name: deps for name, deps in modules().items() if name.startswith("sim/")}


@pytest.mark.parametrize("module", sorted(STAND_IN))
def test_the_stand_in_map_gives_each_folder_its_start_and_its_dependencies(module):
    rows = {row[0]: row for row in table_rows(section(read("docs/architecture.md"), "The stand-in host"))}
    row = rows.get(f"`{module}/`")
    assert row is not None, f"docs/architecture.md's stand-in map has no row for {module}/"
    start = named(row[1])
    assert start, f"{module}/ has no file to start at"
    for name in start:
        assert os.path.isfile(os.path.join(ROOT, module, name)), f"{module}/{name} is not a file"
    deps = {name.rstrip("/") for name in named(row[2])}
    assert deps == STAND_IN[module], f"{module}/ may include {sorted(STAND_IN[module])}, the map says {sorted(deps)}"


@pytest.mark.parametrize("document, heading", [("README.md", "Layout"), ("docs/architecture.md", "Where to look")])
def test_a_folder_map_names_every_module(document, heading):
    text = section(read(document), heading)
    missing = sorted({how_a_folder_map_names(m) for m in modules()} - set(re.findall(r"`([^`]+/)`", text)))
    assert not missing, f"{document}'s '{heading}' does not name {missing}"
