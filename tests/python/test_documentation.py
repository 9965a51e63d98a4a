"""docs/python.md keeps in step with the module: every public name of the package, of its
types and of the pytest plugin is described there."""

import dataclasses
import inspect
import os
import re

import pytest

import vboard
import vboard.pytest_plugin

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def documented():
    with open(DOCS) as f:
        return f.read()


def public_names():
    for name in vboard.__all__:
        yield name
        item = getattr(vboard, name)
        if not inspect.isclass(item):
            continue
        members = {m for m in vars(item) if not m.startswith("_")}
        if dataclasses.is_dataclass(item):
            members |= {f.name for f in dataclasses.fields(item)}
        if issubclass(item, BaseException) and "__init__" in vars(item):
            members |= {m for m in inspect.signature(item.__init__).parameters
                        if m not in ("self", "within")}
        for member in sorted(members):
            yield f"{name}.{member}"


@pytest.mark.parametrize("name", list(public_names()))
def test_every_public_name_is_documented(name):
    assert re.search("`" + re.escape(name) + "(?![A-Za-z0-9_])", documented())


def test_every_option_and_fixture_of_the_plugin_is_documented():
    text = documented()
    for name in ("--firmware", "--vboard-vcd", "--vboard-coverage", "vboard_firmware", "board"):
        assert f"`{name}" in text
    fixtures = [n for n, f in vars(vboard.pytest_plugin).items()
                if hasattr(f, "_pytestfixturefunction")]
    assert sorted(fixtures) == ["board", "vboard_firmware"]


@pytest.mark.parametrize("page", ["README.md", "docs/python.md"])
def test_the_example_runs_as_written(page, vboard_firmware):
    with open(os.path.join(os.path.dirname(__file__), "..", "..", page)) as f:
        text = f.read()
    example = text.split("```python\n", 1)[1].split("```", 1)[0]
    exec(example.replace('"build/firmware/autobaud.elf"', repr(vboard_firmware)), {})
