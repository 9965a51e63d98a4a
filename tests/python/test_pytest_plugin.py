"""The pytest plugin as a user's test suite meets it: a pytest run of its own (pytester), with
the plugin found through the package's entry point."""

import os
import subprocess
import venv

from tracefiles import accepted_by_genhtml, tracefile

pytest_plugins = ["pytester"]

SUITE = """
import vboard

def test_greeting(board):
    board.host().wait("10ms").send(b"0")
    board.host().expect(rb"Orvel Labs auto-baud echo \\n", within="600ms")

def test_wrong_banner(board):
    board.host().wait("10ms").send(b"0")
    board.host().expect(rb"ORVEL-DK99", within="30ms")

def test_fresh_board_each_time(board):
    assert board.now == 0 and board.host().received == b""
"""


def test_a_failing_test_gets_the_transcript_and_its_waveform(pytester, vboard_firmware):
    pytester.makepyfile(SUITE)
    waves = pytester.path / "waves"
    result = pytester.runpytest_subprocess("--firmware", vboard_firmware, "--vboard-vcd", waves)
    result.assert_outcomes(passed=2, failed=1)
    result.stdout.fnmatch_lines([
        "*vboard: host transcript at 0.030000015s (*)*",
        r"\x00ORVEL-DK42 ",
        "Orvel Labs auto-baud echo ",
        "ORVEL-DK42 Orvel Labs auto-baud echo ",
        "*vboard: waveform*",
        f"{waves}/test_a_failing_test_gets_the_transcript_and_its_waveform.test_wrong_banner.vcd",
    ])
    assert os.listdir(waves) == [
        "test_a_failing_test_gets_the_transcript_and_its_waveform.test_wrong_banner.vcd"]
    vcd = (waves / os.listdir(waves)[0]).read_text()
    assert "$var wire 1" in vcd and "PTC0" in vcd
    assert vcd.endswith("\n#30000015\n")  # to the end of the test


def test_coverage_of_every_test_goes_into_one_tracefile(pytester, vboard_firmware):
    pytester.makepyfile(SUITE)
    info = pytester.path / "suite.info"
    result = pytester.runpytest_subprocess("--firmware", vboard_firmware, "--vboard-coverage",
                                           info)
    result.assert_outcomes(passed=2, failed=1)
    tests, files = tracefile(info)
    assert sorted(tests) == [
        f"test_coverage_of_every_test_goes_into_one_tracefile_{name}"
        for name in ("test_fresh_board_each_time", "test_greeting", "test_wrong_banner")]
    # Read as one file of three tests, the counts added: two of them had the echo handler
    # take their first byte.
    handlers = next(f for name, f in files.items() if name.endswith("/kea128_it.cpp"))
    assert handlers["FNDA"]["UART2_IRQHandler"] == 2
    assert accepted_by_genhtml(info, pytester.path) == ""
    assert not [f for f in os.listdir(pytester.path) if f.startswith(".suite.info")]


def test_the_image_from_the_ini_file(pytester, vboard_firmware):
    image = os.path.relpath(vboard_firmware, pytester.path)
    pytester.makeini(f"[pytest]\nvboard_firmware = {image}\n")
    pytester.makepyfile(SUITE)
    pytester.runpytest_subprocess().assert_outcomes(passed=2, failed=1)


def test_without_an_image_the_fixture_says_how_to_give_one(pytester):
    pytester.makepyfile(SUITE)
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(errors=3)
    result.stdout.fnmatch_lines(["*the vboard fixtures need the image: --firmware PATH or the ini "
                                 "option vboard_firmware*"])


def test_named_with_p_where_entry_points_are_not_read(pytester, vboard_firmware, monkeypatch):
    monkeypatch.setenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", "1")
    pytester.makepyfile(SUITE)
    pytester.runpytest_subprocess("-p", "vboard.pytest_plugin", "--firmware",
                                  vboard_firmware).assert_outcomes(passed=2, failed=1)


def test_a_virtual_environment_imports_it_through_a_pth_file(tmp_path):
    """As docs/python.md says: a .pth file in the environment's site-packages names the
    folder that holds the package."""
    env = tmp_path / "env"
    venv.create(env, with_pip=False)
    python = env / "bin" / "python"
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                          capture_output=True, text=True, check=True, timeout=60).stdout.strip()
    folder = os.path.dirname(os.path.dirname(__import__("vboard").__file__))
    with open(os.path.join(site, "vboard.pth"), "w") as pth:
        pth.write(folder + "\n")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    found = subprocess.run([python, "-c", "import vboard, importlib.metadata as m; "
                            "print(vboard.__file__); "
                            "print([e.value for e in m.entry_points(group='pytest11')])"],
                           capture_output=True, text=True, env=environment, timeout=60)
    assert found.returncode == 0, found.stderr
    assert found.stdout.splitlines() == [os.path.join(folder, "vboard", "__init__.py"),
                                         "['vboard.pytest_plugin']"]
