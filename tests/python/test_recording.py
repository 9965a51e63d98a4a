"""Coverage and the cycle profile from Python (Board.record_execution): the tracefile lcov's
genhtml reads, and a profile whose cycles are the run's."""

import json
import os
import re
import xml.etree.ElementTree as ElementTree

import pytest

from tracefiles import accepted_by_genhtml, tracefile

GREETING = rb"Orvel Labs auto-baud echo \n"
HEARTBEAT_LINE = rb"ORVEL-DK42 Orvel Labs auto-baud echo \n"


def echoed(board, data):
    board.host().send(data)
    board.host().expect(re.escape(data), within="10ms")


def test_the_tracefile_names_the_echo_handlers_lines_and_genhtml_reads_it(board, tmp_path):
    recording = board.record_execution()
    assert recording.since == 0
    board.host().wait("10ms").send(b"0")
    board.host().expect(GREETING, within="600ms")
    echoed(board, b"hi")
    recording.write_coverage(tmp_path / "run.info")

    tests, files = tracefile(tmp_path / "run.info")
    assert tests == ["autobaud"]  # the image's name, as the program names it
    handlers = next(f for name, f in files.items() if name.endswith("/kea128_it.cpp"))
    first = handlers["FN"]["UART2_IRQHandler"]
    following = min(n for n in handlers["FN"].values() if n > first)
    body = {n: c for n, c in handlers["DA"].items() if first <= n < following}
    assert len(body) >= 3 and all(body.values()), body
    assert handlers["FNDA"]["UART2_IRQHandler"] == 3  # once for each byte: "0", "h", "i"
    assert handlers["FNDA"]["UART0_IRQHandler"] == 0
    assert accepted_by_genhtml(tmp_path / "run.info", tmp_path) == ""


def folded_cycles(path):
    stacks = {}
    with open(path) as f:
        for line in f.read().splitlines():
            stack, cycles = line.rsplit(" ", 1)
            stacks[stack] = int(cycles)
    return stacks


def test_the_profile_adds_up_to_the_cycles_of_the_run_in_every_format(board, tmp_path):
    board.host().wait("10ms").send(b"0")
    board.host().expect(GREETING, within="600ms")
    board.host().expect(HEARTBEAT_LINE, within="10ms")  # the next is 500 ms away
    recording = board.record_execution()
    assert recording.since == board.now > 0
    start = board.cycles
    echoed(board, b"echo this")
    board.run_for("600ms")  # and a heartbeat line
    run = board.cycles - start
    for name in ("run.folded", "run.json", "run.svg"):
        recording.write_profile(tmp_path / name)

    stacks = folded_cycles(tmp_path / "run.folded")
    assert sum(stacks.values()) == run
    assert stacks["UART2_IRQHandler;[exception entry]"] == 15 * len(b"echo this")
    assert "UART2_IRQHandler;UART_SendData" in stacks
    speedscope = json.loads((tmp_path / "run.json").read_text())
    assert speedscope["name"] == "autobaud"
    assert sum(speedscope["profiles"][0]["weights"]) == run
    svg = ElementTree.parse(tmp_path / "run.svg").getroot()
    assert svg.tag == "{http://www.w3.org/2000/svg}svg"
    texts = [t.text for t in svg.iter("{http://www.w3.org/2000/svg}text")]
    assert texts[0] == "autobaud" and texts[1].startswith(f"{run} core cycles;"), texts[:2]


def test_a_board_records_once_and_writes_nothing_over_its_image(board, vboard_firmware, tmp_path):
    recording = board.record_execution()
    board.run_for("1ms")
    assert board.record_execution() is recording and recording.since == 0
    image = open(vboard_firmware, "rb").read()
    for write in (recording.write_coverage, recording.write_profile):
        with pytest.raises(ValueError, match=f"{write.__name__}: .* is the image$"):
            write(vboard_firmware)
        with pytest.raises(ValueError, match="exists and is not a regular file"):
            write(tmp_path)
    assert open(vboard_firmware, "rb").read() == image
    recording.write_profile(tmp_path / "named.json", name="first millisecond")
    assert json.loads((tmp_path / "named.json").read_text())["name"] == "first millisecond"
    board.close()
    with pytest.raises(ValueError, match="^the board is closed$"):
        recording.write_coverage(tmp_path / "late.info")
    assert not os.path.exists(tmp_path / "late.info")
