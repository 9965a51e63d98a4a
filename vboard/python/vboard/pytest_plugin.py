"""The vboard pytest plugin: a fresh `board` fixture per test, loaded from `--firmware PATH`
(or the ini option `vboard_firmware`). When a test fails, its report gets the host's
transcript and, with `--vboard-vcd DIR`, DIR/<test>.vcd holds its board's waveform (the serial
lines and PTC0 to PTC3 from power-on). With `--vboard-coverage FILE`, the fixture's boards
record their execution and FILE gets the lcov tracefile of every test, one test name (TN) each.
Registered through the package's entry point; `-p vboard.pytest_plugin` names it where entry
points are not seen."""

import os
import re
import shutil
import tempfile

import pytest

import vboard


def pytest_addoption(parser):
    group = parser.getgroup("vboard", "the virtual board")
    group.addoption("--firmware", metavar="PATH",
                    help="the image the board fixture loads (else the ini option "
                         "vboard_firmware)")
    group.addoption("--vboard-vcd", metavar="DIR",
                    help="keep a VCD of each failing test's board in DIR")
    group.addoption("--vboard-coverage", metavar="FILE",
                    help="record the board fixture's execution in every test and write the "
                         "lcov tracefile of them all to FILE")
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


class _Coverage:
    """The tracefiles of the tests so far, one a test in a folder of its own, and at the end of
    the session all of them in one file: a tracefile is a sequence of tests' records, so lcov
    and genhtml read the concatenation as one file of several tests."""

    def __init__(self, target):
        self.target = os.path.abspath(target)
        if os.path.isdir(self.target):
            raise pytest.UsageError(f"--vboard-coverage {target} is a folder, not a file")
        self.folder = tempfile.mkdtemp(prefix="vboard-coverage-")
        self.files = []

    def add(self, node, recording):
        # lcov takes letters, digits and underscores in a test name.
        name = re.sub(r"\W+", "_", f"{node.path.stem}.{node.name}").strip("_")
        path = os.path.join(self.folder, f"{len(self.files)}.info")
        recording.write_coverage(path, test_name=name)
        self.files.append(path)

    def finish(self):
        partial = os.path.join(os.path.dirname(self.target),
                               "." + os.path.basename(self.target) + ".partial")
        with open(partial, "wb") as out:
            for path in self.files:
                with open(path, "rb") as f:
                    shutil.copyfileobj(f, out)
        os.replace(partial, self.target)
        shutil.rmtree(self.folder)


def pytest_configure(config):
    target = config.getoption("vboard_coverage", None)
    if target:
        config._vboard_coverage = _Coverage(target)


def pytest_sessionfinish(session):
    coverage = getattr(session.config, "_vboard_coverage", None)
    if coverage is not None:
        coverage.finish()


@pytest.fixture
def board(request, vboard_firmware):
    """A new board with the image loaded, at power-on, the host at 115200 Bd, its events and
    its access log kept (with --vboard-coverage, its execution recorded)."""
    vcd_dir = request.config.getoption("vboard_vcd")
    kept = partial = None
    if vcd_dir:
        os.makedirs(vcd_dir, exist_ok=True)
        kept = os.path.join(vcd_dir, _vcd_name(request.node))
        partial = os.path.join(vcd_dir, "." + os.path.basename(kept) + ".partial")
    b = vboard.Board(vboard_firmware, vcd=partial, events=True, access_log=True)
    coverage = getattr(request.config, "_vboard_coverage", None)
    if coverage is not None:
        b.record_execution()
    request.node._vboard = (b, kept)
    yield b
    if coverage is not None and not b._core.closed:
        coverage.add(request.node, b.record_execution())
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
