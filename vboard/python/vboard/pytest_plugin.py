"""The vboard pytest plugin: a fresh `board` fixture per test, loaded from `--firmware PATH`
(or the ini option `vboard_firmware`). When a test fails, its report gets the host's
transcript and, with `--vboard-vcd DIR`, DIR/<test>.vcd holds its board's waveform (the serial
lines and PTC0 to PTC3 from power-on). Registered through the package's entry point; `-p
vboard.pytest_plugin` names it where entry points are not seen."""

import os
import re

import pytest

import vboard


def pytest_addoption(parser):
    group = parser.getgroup("vboard", "the virtual board")
    group.addoption("--firmware", metavar="PATH",
                    help="the image the board fixture loads (else the ini option "
                         "vboard_firmware)")
    group.addoption("--vboard-vcd", metavar="DIR",
                    help="keep a VCD of each failing test's board in DIR")
    parser.addini("vboard_firmware", "the image the board fixture loads, relative to the "
                  "ini file's folder")


@pytest.fixture(scope="session")
def vboard_firmware(request):
    """The image's path: --firmware, else the ini option vboard_firmware."""
    config = request.config
    path = config.getoption("firmware")
    if path:
        return os.path.abspath(path)
    ini = config.getini("vboard_firmware")
    if ini:
        base = config.inipath.parent if config.inipath else config.rootpath
        return str(base / ini)
    raise pytest.UsageError("the vboard fixtures need the image: --firmware PATH or the ini "
                            "option vboard_firmware")


def _vcd_name(node):
    """MODULE.TEST.vcd, the test's parameters in it: a name of its own in the folder."""
    name = f"{node.path.stem}.{node.name}"
    return re.sub(r"[^A-Za-z0-9_.=-]+", "_", name).strip("_") + ".vcd"


@pytest.fixture
def board(request, vboard_firmware):
    """A new board with the image loaded, at power-on, the host at 115200 Bd, its events
    kept."""
    vcd_dir = request.config.getoption("vboard_vcd")
    kept = partial = None
    if vcd_dir:
        os.makedirs(vcd_dir, exist_ok=True)
        kept = os.path.join(vcd_dir, _vcd_name(request.node))
        partial = os.path.join(vcd_dir, "." + os.path.basename(kept) + ".partial")
    b = vboard.Board(vboard_firmware, vcd=partial, events=True)
    request.node._vboard = (b, kept)
    yield b
    b.close()
    if partial:
        report = getattr(request.node, "_vboard_call_report", None)
        if report is not None and report.failed:
            os.replace(partial, kept)
        else:
            os.remove(partial)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call":
        return
    item._vboard_call_report = report
    held = getattr(item, "_vboard", None)
    if held is None or not report.failed:
        return
    b, kept = held
    if b._core.closed:
        return
    report.sections.append(("vboard: host transcript at " + vboard._time_text(b.now) +
                            " (" + str(len(b.host().received)) + " bytes)", b.host().transcript))
    if kept:
        report.sections.append(("vboard: waveform", kept))
