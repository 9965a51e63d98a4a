"""Once locked on: the echo and the heartbeat, each test starting from one snapshot of a board
that has detected 115200 Bd, printed its greeting and its first heartbeat line: the next pass
is 500 ms away."""

import re

import pytest

import vboard

GREETING = rb"Orvel Labs auto-baud echo \n"
HEARTBEAT_LINE = b"ORVEL-DK42 Orvel Labs auto-baud echo \n"


@pytest.fixture(scope="module")
def greeted(vboard_firmware):
    """A board that detected 115200 Bd and printed its greeting and its first heartbeat line,
    and a snapshot of it then."""
    with vboard.Board(vboard_firmware, baud=115200) as board:
        board.host().wait("10ms").send(b"0")
        board.host().expect(GREETING, within="600ms")
        board.host().expect(re.escape(HEARTBEAT_LINE), within="10ms")  # at once
        yield board, board.snapshot()


@pytest.fixture
def board(greeted):
    """The greeted board, back at its snapshot."""
    board, snapshot = greeted
    board.restore(snapshot)
    return board


@pytest.mark.parametrize("value", range(256), ids=lambda v: f"0x{v:02x}")
def test_every_byte_value_comes_back(board, value):
    host = board.host()
    host.send(bytes([value]))
    host.expect(re.escape(bytes([value])), within="1ms")  # about a frame after it was sent


def test_a_burst_comes_back_whole_and_in_order(board):
    host = board.host()
    burst = bytes(range(256))
    host.send(burst, gap="10us")
    host.expect(re.escape(burst), within="30ms")  # 256 frames and gaps take 24.8 ms
    assert [d for d in board.diagnostics if d.level != "note"] == []  # no byte lost


def test_heartbeat_line_every_pass(board):
    host = board.host()
    for _ in range(3):
        host.expect(re.escape(HEARTBEAT_LINE), within="510ms")


def test_heartbeat_period_after_the_last_byte_is_steady(board):
    led = board.pin("PTC0")
    host = board.host()
    host.send(b"hello")
    host.expect(b"hello", within="10ms")
    last_byte = host.received_bytes[-1].at

    board.run_for("3.1s")
    toggles = [t for t, _ in led.edges if t > last_byte]
    periods = {b - a for a, b in zip(toggles, toggles[1:])}

    assert len(toggles) == 6
    assert len(periods) == 1  # every pass alike, to the picosecond
    line_time = vboard.duration("1s") * 10 * len(HEARTBEAT_LINE) // 115200
    assert vboard.duration("500ms") < periods.pop() < vboard.duration("500ms") + line_time
