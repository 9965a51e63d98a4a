"""The module's own behaviour: refusals with the program's one-line messages, an expect that
says what it missed, snapshots that take everything back, watches, and boards in threads."""

import re
import signal
import subprocess
import sys
import threading
import time

import pytest

import vboard

GREETING = rb"Orvel Labs auto-baud echo \n"
HEARTBEAT_LINE = b"ORVEL-DK42 Orvel Labs auto-baud echo \n"


def greeted(board):
    """The board locked on at 115200 Bd, its greeting and first heartbeat line printed: the
    next line is 500 ms away."""
    board.host().wait("10ms").send(b"0")
    board.host().expect(GREETING, within="600ms")
    board.host().expect(re.escape(HEARTBEAT_LINE), within="10ms")
    return board


@pytest.mark.parametrize("given, picoseconds", [
    ("600ms", 600_000_000_000),
    ("1.5us", 1_500_000),
    ("250ps", 250),
    (0.6, 600_000_000_000),  # a number is seconds, read as its shortest decimal text
    (2, 2_000_000_000_000),
    (1e-9, 1_000),
])
def test_durations_are_read_as_the_program_reads_them(given, picoseconds):
    assert vboard.duration(given) == picoseconds


BAD_CALLS = [
    ("unknown symbol", lambda b: b.symbol("no_such"), ValueError,
     "no symbol 'no_such' in the loaded image"),
    ("unknown register", lambda b: b.peek("UART2", "XYZ"), ValueError,
     "no register 'XYZ' in UART2 (it has BDH, BDL, C1, C2, S1, S2, C3, D)"),
    ("unknown block", lambda b: b.peek("UART7", "D"), ValueError,
     "no register block 'UART7' (there are "),
    ("unknown register in the log", lambda b: b.access_log(register=("SIM", "X")), ValueError,
     "no register 'X' in SIM"),
    ("unknown pin", lambda b: b.pin("PTJ9"), ValueError, "no pin 'PTJ9' (the pins are PTA0 to PTI7)"),
    ("duration without a unit", lambda b: b.run_for("600"), ValueError,
     "bad duration '600' for run_for (a number and a unit: ns, us, ms, s)"),
    ("negative duration", lambda b: b.run_for(-0.5), ValueError,
     "bad duration '-0.5s' for run_for"),
    ("negative within", lambda b: b.host().expect(b"x", within="-1ms"), ValueError,
     "bad duration '-1ms' for within"),
    ("duration of another type", lambda b: b.run_for(None), TypeError,
     "run_for: a duration is a text such as '600ms' or a number of seconds, not NoneType"),
    ("finer than a picosecond", lambda b: b.host().wait("0.5ps"), ValueError,
     "bad duration '0.5ps' for wait"),
    ("run_until in the past", lambda b: (b.run_for("2ms"), b.run_until("1ms")), ValueError,
     "run_until 0.001000000s lies before now (0.0020"),
    ("glitch in the past", lambda b: (b.run_for("2ms"), b.host().glitch(at="1ms", width="1us")),
     ValueError, "glitch at 0.001000000s lies before now (0.0020"),
    ("run_until without a bound", lambda b: b.run_until(pc=b.symbol("main")), ValueError,
     "run_until(pc=...) needs within=, the longest it may run"),
    ("bad receiver", lambda b: setattr(b.host(), "receiver", "x8"), ValueError,
     "bad receiver 'x8' for receiver (x16 or ideal)"),
    ("host rate out of range", lambda b: b.host(baud=0.5), ValueError,
     "host terminal: a rate of 0.5 Bd with an error of 0 % is outside 1 Bd to 10 GBd"),
    ("restore of another type", lambda b: b.restore("snapshot"), TypeError,
     "restore takes a Snapshot"),
    ("negative address", lambda b: b.read(-1, 4), ValueError, "read: -0x1 is not a 32-bit address"),
    ("address beyond 32 bits", lambda b: b.run_until(pc=1 << 40, within="1ms"), ValueError,
     "pc: 0x10000000000 is not a 32-bit address"),
    ("read outside memory", lambda b: b.read(0x1FFFF000, 0x8000_0000), ValueError,
     "2147483648 bytes at 0x1ffff000 are not in flash or SRAM"),  # and no room made for them
    ("unknown core register", lambda b: b.reg(16), ValueError,
     "no core register 16 (0 to 15, r0 to r15, sp, lr, pc)"),
    ("name of another type", lambda b: b.peek("UART2", 3), TypeError,
     "peek: a name is a str, not int"),
    ("send of an int", lambda b: b.host().send(5), TypeError,
     "memoryview: a bytes-like object is required, not 'int'"),
    ("value too wide for the variable", lambda b: b.symbol("negative_pulse").write(70000),
     ValueError, "70000 does not fit negative_pulse's 2 bytes"),
    ("access log of a block", lambda b: b.access_log(register="UART2"), TypeError,
     'access_log: register=(block, name), as ("UART2", "D")'),
]


@pytest.mark.parametrize("call, error, message", [c[1:] for c in BAD_CALLS],
                         ids=[c[0] for c in BAD_CALLS])
def test_bad_arguments_raise_the_programs_one_line_message(board, call, error, message):
    with pytest.raises(error) as raised:
        call(board)
    assert str(raised.value).startswith(message)
    assert "\n" not in str(raised.value)
    board.run_for("1ms")  # and the board goes on


def test_images_that_cannot_be_loaded_raise_image_error(tmp_path):
    with pytest.raises(vboard.ImageError, match="cannot open file"):
        vboard.Board(tmp_path / "missing.elf")
    not_elf = tmp_path / "text.elf"
    not_elf.write_bytes(b"not an ELF file\n")
    with pytest.raises(vboard.ImageError, match=re.escape(str(not_elf))):
        vboard.Board(not_elf)


def test_a_closed_board_refuses_every_use(board):
    board.close()
    for use in (lambda: board.now, lambda: board.run_for("1ms"), lambda: board.host().send(b"0"),
                lambda: board.symbol("main"), lambda: board.snapshot()):
        with pytest.raises(ValueError, match="^the board is closed$"):
            use()
    board.close()  # closing again does nothing


def test_a_failed_expect_says_what_it_wanted_when_and_what_came(board):
    greeted(board)
    board.host().send(b"\x01\xfe")  # echoed: bytes a message must escape
    with pytest.raises(vboard.ExpectTimeout) as raised:
        board.host().expect(rb"never", within="2ms")
    message = str(raised.value)
    assert message.startswith("expected b'never' within 2ms: not seen by t=0.0")
    assert "\n" not in message
    assert message.endswith(r'the host received 2 bytes since the last match, the last ones: "\x01\xfe"')
    assert raised.value.received.endswith(b"\x01\xfe")
    assert board.now == raised.value.at


def test_an_expect_ends_where_the_board_cannot_go_on(board):
    board.write(board.symbol("UART_Init").address, b"\x00\xbe")  # BKPT #0 in its place
    board.host().wait("10ms").send(b"0")
    with pytest.raises(vboard.ExpectTimeout, match=r"\(the run ended: breakpoint BKPT #0x00 "):
        board.host().expect(GREETING, within="600ms")
    assert board.now < vboard.duration("11ms")


def test_expect_looks_after_the_last_match_only(board):
    greeted(board)
    host = board.host()
    host.send(b"ab")
    assert host.expect(b"a", within="1ms").group() == b"a"
    with pytest.raises(vboard.ExpectTimeout):
        host.expect(b"a", within="1ms")  # the one a is taken
    host.send(b"a")
    host.expect(b"ba", within="1ms")  # the b before it is still there


def test_expect_returns_at_the_byte_that_completes_the_match(board):
    greeted(board)
    host = board.host()
    host.send(b"xyz")
    host.expect(b"xy", within="5ms")
    assert host.received.endswith(b"xy")
    assert 0 <= board.now - host.received_bytes[-1].at < vboard.duration("1us")  # an instruction


def test_restore_takes_everything_back(board):
    host = board.host()
    led = board.pin("PTC0")
    greeted(board)
    snapshot = board.snapshot()
    received, edges = host.received, led.edges
    host.glitch(at=board.now + vboard.duration("1ms"), width="50us")
    host.send(b"abc")
    board.run_for("1s")
    assert led.edges != edges and host.received != received

    board.restore(snapshot)
    assert board.now == snapshot.at
    assert host.received == received
    assert led.edges == edges
    board.run_for("10ms")
    assert host.received == received  # the glitch and the bytes sent are gone too
    assert board.diagnostics == board.diagnostics[:1]  # the detection note only


def test_after_a_restore_the_board_runs_and_tells_its_events_anew(board):
    led = board.pin("PTC0")
    greeted(board)
    snapshot = board.snapshot()
    board.host().send(b"xy")
    board.host().expect(b"xy", within="5ms")
    stopped_at = board.now
    board.run_for("1.5s")
    first = board.events(since=snapshot.at)

    board.restore(snapshot)
    assert board.events(since=snapshot.at) == []
    board.host().send(b"xy")
    board.host().expect(b"xy", within="5ms")
    assert board.now == stopped_at  # at the byte, as the first time
    board.run_for("1.5s")
    again = board.events(since=snapshot.at)
    assert again == first

    rx = bytes(e.byte for e in board.events() if e.type == "rx")
    assert rx == board.host().received
    pin = [(e.t, e.level) for e in board.events() if e.type == "pin" and e.pin == "PTC0"]
    assert pin[-len(led.edges):] == led.edges and len(led.edges) == 3


def test_a_board_without_kept_events_stops_at_the_byte_all_the_same(vboard_firmware):
    with vboard.Board(vboard_firmware) as board:
        greeted(board)
        snapshot = board.snapshot()
        for _ in range(2):
            board.host().send(b"xy")
            board.host().expect(b"xy", within="5ms")
            assert 0 <= board.now - board.host().received_bytes[-1].at < vboard.duration("1us")
            board.run_for("1s")
            board.restore(snapshot)
        with pytest.raises(ValueError, match="^the board keeps no events: make it with "
                                             r"events=True$"):
            board.events()


def test_times_given_back_are_picoseconds_plain_numbers_seconds(board):
    board.run_until(board.now + vboard.duration("1ms"))
    assert board.now >= 1_000_000_000
    board.run_until(0.002)
    assert board.now >= 2_000_000_000
    assert isinstance(board.now - 5, vboard.Time) and isinstance(board.now, int)
    assert vboard.duration(board.now) == board.now


def test_a_snapshot_restores_only_its_own_board(board, vboard_firmware):
    with vboard.Board(vboard_firmware) as other:
        with pytest.raises(ValueError, match="a snapshot restores only the board it was taken"):
            other.restore(board.snapshot())


def test_peek_reads_by_name_without_the_reads_effect(board):
    greeted(board)
    board.host().send(b"Q")
    # The byte in UART2_D before the echo handler takes it: stop at the handler.
    board.run_until(pc=board.symbol("UART2_IRQHandler"), within="2ms")
    s1 = board.peek("UART2", "S1")
    assert s1 & 0x20  # RDRF
    assert board.peek("UART2", "D") == ord("Q")
    assert board.peek("UART2", "S1") == s1  # nothing cleared
    board.host().expect(b"Q", within="1ms")
    assert board.peek("PIT", "MCR") is None  # its clock is gated: the read would be refused


def test_access_log_of_one_register(board):
    greeted(board)
    writes = [r for r in board.access_log(register=("UART2", "BDL")) if r.write]
    assert [(w.name, w.value, w.size) for w in writes] == [("UART2_BDL", 11, 1)]
    assert writes[0].at < board.now


def resident_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def test_only_a_board_asked_for_it_keeps_the_access_log_and_without_it_memory_stays_flat(
        vboard_firmware):
    """An hour of heartbeat: kept, the log takes about 57 MB; without it the board grows only
    by the host's record of what it received (about 9 MB), and runs the same."""
    grown = {}
    boards = {kept: vboard.Board(vboard_firmware, access_log=kept) for kept in (False, True)}
    try:
        for kept, b in boards.items():
            greeted(b)
            before = resident_kib()
            b.run_for("3600s")
            grown[kept] = resident_kib() - before
        plain, logged = boards[False], boards[True]
        assert plain.now == logged.now
        assert plain.host().received == logged.host().received
        assert plain.host().received.count(HEARTBEAT_LINE) == 7155  # every 503.18 ms
        with pytest.raises(ValueError, match="^the board keeps no access log: make it with "
                                             "access_log=True$"):
            plain.access_log(register=("UART2", "D"))
        sent = [r for r in logged.access_log(register=("UART2", "D")) if r.write]
        assert len(sent) == len(logged.host().received)
        assert grown[False] < 24_000 < 40_000 < grown[True], grown
    finally:
        for b in boards.values():
            b.close()


def test_watch_calls_its_action_at_each_arrival_without_changing_the_run(board, vboard_firmware):
    calls = []
    board.watch(board.symbol("UART_Init"), lambda: calls.append(board.now))
    greeted(board)
    board.run_for("1s")
    with vboard.Board(vboard_firmware) as plain:
        greeted(plain)
        plain.run_for("1s")
        assert plain.host().received_bytes[-1].at == board.host().received_bytes[-1].at
    assert len(calls) == 1


def test_an_exception_in_a_watch_ends_the_run_and_is_raised(board):
    def action():
        raise KeyError("from the action")

    board.watch(board.symbol("UART_Init"), action)
    board.host().wait("10ms").send(b"0")
    with pytest.raises(KeyError, match="from the action"):
        board.run_for("1s")
    assert board.reg(15) == board.symbol("UART_Init").address
    board.host().expect(GREETING, within="600ms")  # the board goes on from there


def test_a_watch_may_read_the_board_but_not_run_it(board):
    board.watch(board.symbol("UART_Init"), lambda: board.run_for("1ms"))
    board.host().wait("10ms").send(b"0")
    with pytest.raises(RuntimeError, match=r"^the board is already running \(a watch cannot"):
        board.run_for("1s")


def test_a_board_running_in_a_thread_is_refused_to_the_others(board):
    inside, checked, errors = threading.Event(), threading.Event(), []
    board.watch(board.symbol("UART_Init"), lambda: (inside.set(), checked.wait(10)))
    board.host().wait("10ms").send(b"0")
    runner = threading.Thread(target=lambda: board.run_for("20ms"))
    runner.start()
    assert inside.wait(10)
    try:
        for use in (lambda: board.now, lambda: board.run_for("1ms"), board.close):
            with pytest.raises(RuntimeError) as raised:
                use()
            errors.append(str(raised.value))
    finally:
        checked.set()
        runner.join(10)
    assert errors == ["the board is running in another thread"] * 3
    assert board.now >= vboard.duration("20ms")


def test_boards_in_threads_run_as_they_run_alone(vboard_firmware):
    rates = [9600, 19200, 38400, 57600, 115200, 4800, 2400, 76800]

    def run(baud):
        with vboard.Board(vboard_firmware, baud=baud) as board:
            board.host().wait("10ms").send(b"p")
            board.run_for("1.2s")
            return [(b.value, b.at) for b in board.host().received_bytes]

    alone = {baud: run(baud) for baud in rates}
    together = {}
    threads = [threading.Thread(target=lambda b=baud: together.__setitem__(b, run(b)))
               for baud in rates]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert together == alone


def test_ctrl_c_ends_a_long_run_with_keyboard_interrupt(vboard_firmware, tmp_path):
    script = tmp_path / "long_run.py"
    script.write_text(f"""
import random, vboard
board = vboard.Board({vboard_firmware!r})
echoed = random.Random(1).randbytes(10_000_000)  # 868 s of echo, nothing repeating
board.host().wait("10ms").send(b"0").wait("20ms").send(echoed)
print("running", flush=True)
try:
    board.run_for("1000s")
except KeyboardInterrupt:
    print("interrupted before the end:", board.now < vboard.duration("1000s"), flush=True)
    board.run_for("1ms")  # the board goes on
    print("and runs on", flush=True)
""")
    child = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "running\n"
        time.sleep(0.2)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out == "interrupted before the end: True\nand runs on\n"
    assert child.returncode == 0
