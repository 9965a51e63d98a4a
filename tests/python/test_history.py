"""A board's history: going back to a moment of its run and forward again gives the same run,
the inputs given then given again at their moments; an input given in the past makes a new
history; what lies outside the history is refused with a one-line message."""

import re

import pytest

import vboard

GREETING = rb"Orvel Labs auto-baud echo \n"


@pytest.fixture
def board(vboard_firmware):
    with vboard.Board(vboard_firmware, events=True, history=True) as b:
        yield b


def detected_and_past(board):
    """The host sends its character at 10 ms; the board detects it, greets, and runs on into
    its heartbeat, where the host changes its rate and sends again (inputs given along the
    way). The first tx event's time."""
    host = board.host()
    host.wait("10ms").send(b"0")
    host.expect(GREETING, within="600ms")
    board.run_for("300ms")
    board.host(baud=9600)
    host.send(b"x")
    board.run_for("700ms")
    return next(e.t for e in board.events() if e.type == "tx")


def test_back_before_the_first_byte_and_forward_again_is_the_same_run(board):
    pulse = board.symbol("negative_pulse")
    first_byte = detected_and_past(board)
    end, events, received = board.now, board.events(), board.host().received_bytes
    detected = pulse.read()
    assert detected != 0 and received
    assert board.history().present == end

    before = first_byte - vboard.duration("1ms")
    assert board.goto(before) == board.now  # the first instruction boundary from there
    assert before <= board.now < before + vboard.duration("1us")
    assert pulse.read() == 0
    assert board.events() == [e for e in events if e.t < before]
    assert board.host().received_bytes == []
    assert board.history().present == end  # the run is still held ahead

    board.run_until(end)
    assert board.now == end
    assert pulse.read() == detected
    assert board.events() == events  # every byte and edge at its time
    assert board.host().received_bytes == received
    assert board.host().baud == 9600


def test_going_back_and_forth_inside_the_run_gives_the_board_as_it_was(board):
    detected_and_past(board)
    middle = board.now - vboard.duration("500ms")
    end, events, received = board.now, board.events(), board.host().received_bytes
    board.goto(middle)
    at_middle = (board.reg("pc"), board.cycles, board.read(0x20000000, 256))
    board.goto(end)  # straight to the present, run over by nothing
    assert board.now == end
    assert board.events() == events and board.host().received_bytes == received
    board.goto(middle)
    assert (board.reg("pc"), board.cycles, board.read(0x20000000, 256)) == at_middle


def test_goto_an_instruction_is_the_same_moment_from_anywhere(board):
    detected_and_past(board)
    end = board.now
    board.goto(instruction=50_000)
    there = (board.now, board.reg("pc"), board.cycles)
    assert 0 < there[0] < end
    board.goto(end)
    board.goto(instruction=50_000)
    assert (board.now, board.reg("pc"), board.cycles) == there
    board.goto(instruction=50_001)
    assert board.now > there[0]


def test_an_input_given_in_the_past_makes_a_new_history(board):
    host = board.host()
    host.wait("10ms").send(b"0")
    host.expect(GREETING, within="600ms")
    greeted = board.now
    board.run_for("300ms")
    board.host(baud=9600)
    board.run_for("200ms")
    end, received = board.now, host.received

    board.goto(greeted)
    host.send(b"U")
    assert board.history().present == board.now == greeted
    with pytest.raises(ValueError, match="after the present"):
        board.goto(end)
    board.run_until(end)
    assert host.baud == 115200  # the rate change of the old history is gone with it
    assert host.received.startswith(received[:len(received) - 40])
    assert b"U" in host.received[len(received) - 40:] and host.received != received
    assert [e.byte for e in board.events() if e.type == "tx"] == [ord("0"), ord("U")]


def test_a_restore_begins_the_history_anew_at_the_snapshot(board):
    board.run_for("100ms")
    snapshot = board.snapshot()
    detected_and_past(board)
    board.restore(snapshot)
    history = board.history()
    assert history.oldest == history.present == snapshot.at == board.now
    assert history.inputs == 0


def test_a_write_into_flash_begins_the_history_anew(board):
    detected_and_past(board)
    main = board.symbol("main")
    board.write(main.address, board.read(main.address, 2))
    assert board.history().oldest == board.now
    board.symbol("negative_pulse").write(7)  # SRAM: an input of the history
    assert board.history().inputs == 1


@pytest.mark.parametrize("goto, message", [
    (lambda b: b.goto("1ms"), r"^goto 0\.001000000s lies before the oldest moment held "
                              r"\(the history holds \d+\.\d{9}s to 300\.\d{9}s\)$"),
    (lambda b: b.goto("301s"), r"^goto 301\.000000000s lies after the present "),
    (lambda b: b.goto(instruction=0),
     r"^goto instruction 0 lies before the oldest moment held \(instruction \d+, "),
    (lambda b: b.goto(), r"^goto takes a time or instruction=$"),
])
def test_moments_outside_a_small_history_are_refused_and_the_board_stays(vboard_firmware, goto,
                                                                         message):
    with vboard.Board(vboard_firmware, history="1M") as board:
        board.host().wait("10ms").send(b"0")
        board.run_until("300s")  # a snapshot every 10 s at least: the oldest are dropped
        assert board.history().oldest > 0 and board.history().budget == 1 << 20
        at = board.now
        with pytest.raises(ValueError, match=message):
            goto(board)
        assert board.now == at


@pytest.mark.parametrize("history, error, message", [
    ("64", ValueError, r"^bad size '64' for history \(bytes, or a number with K, M or G; at "
                       r"least 1M\)$"),
    ("lots", ValueError, r"^bad size 'lots' for history "),
    (2.5, TypeError, r"^history: True, a number of bytes or a size such as '64M', not float$"),
])
def test_a_bad_budget_is_refused(vboard_firmware, history, error, message):
    with pytest.raises(error, match=message):
        vboard.Board(vboard_firmware, history=history)


def test_a_board_without_history_refuses_goto(vboard_firmware):
    with vboard.Board(vboard_firmware) as board:
        with pytest.raises(ValueError, match="^the board keeps no history: make it with "
                                             "history=True$"):
            board.goto(0)
