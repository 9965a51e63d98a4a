"""The virtual SKEAZ128 board, driven from Python in simulated time.

    import vboard
    board = vboard.Board("build/firmware/autobaud.elf")
    host = board.host(baud=57600)
    host.send(b"p")
    host.expect(rb"ORVEL-DK42 ", within="600ms")

Times and durations the board gives are vboard.Time: whole picoseconds of simulated time (since
power-on, for a time). Those it takes are texts as the vboard program reads them ("600ms",
"1.5us"), a Time, or numbers of seconds (0.6). docs/python.md describes the whole API.
"""

import json as _json
import os as _os
import re as _re
from dataclasses import dataclass as _dataclass

from ._vboard import Core as _Core
from ._vboard import DEFAULT_HISTORY_BUDGET as _DEFAULT_HISTORY_BUDGET
from ._vboard import ImageError
from ._vboard import format_duration as _format_duration
from ._vboard import parse_duration as _parse_duration
from ._vboard import parse_history_budget as _parse_history_budget

__all__ = [
    "AccessRecord", "Board", "Diagnostic", "Event", "ExpectTimeout", "History", "Host",
    "ImageError", "Pin", "ReceivedByte", "Recording", "RunResult", "Snapshot", "Symbol", "Time",
    "duration", "format_time",
]


class Time(int):
    """A time or a duration of simulated time in whole picoseconds, as the board gives them: an
    int that compares exactly. Given back where the board takes a time or a duration, it is
    read as picoseconds, and so is what adding or subtracting ints to it gives (board.now +
    vboard.duration("1ms")); a plain number there is seconds."""

    __slots__ = ()

    def __add__(self, other):
        result = int.__add__(self, other)
        return result if result is NotImplemented else Time(result)

    __radd__ = __add__

    def __sub__(self, other):
        result = int.__sub__(self, other)
        return result if result is NotImplemented else Time(result)

    def __rsub__(self, other):
        result = int.__rsub__(self, other)
        return result if result is NotImplemented else Time(result)


def duration(value, what="a duration"):
    """A duration (or a time) as a Time: a text as the vboard program reads it ("600ms", "2s",
    "1.5us", "250ps"), a Time (picoseconds), or a number of seconds (0.6, 2), read through its
    shortest decimal text so that 0.6 is exactly 600 ms. ValueError, with the program's
    message, for anything else (a negative duration, no unit, a value finer than a
    picosecond); TypeError for another type."""
    if isinstance(value, bool) or not isinstance(value, (str, int, float)):
        raise TypeError(f"{what}: a duration is a text such as '600ms' or a number of seconds, "
                        f"not {type(value).__name__}")
    if isinstance(value, Time):
        text = f"{int(value)}ps"
    elif isinstance(value, str):
        text = value
    else:
        text = repr(value) + "s"
    return Time(_parse_duration(text, what))


def format_time(picoseconds):
    """A duration (or a time) in picoseconds as the program writes a duration, in the largest
    unit that keeps it whole: 600000000000 -> "600ms"."""
    return _format_duration(picoseconds)


def _address(value, what):
    """An address given as an int or a Symbol, as the 32-bit address it is."""
    if isinstance(value, bool) or not isinstance(value, (int, Symbol)):
        raise TypeError(f"{what}: an address is an int or a Symbol, not {type(value).__name__}")
    address = int(value)
    if not 0 <= address <= 0xFFFFFFFF:
        raise ValueError(f"{what}: {address:#x} is not a 32-bit address")
    return address


def _name(value, what):
    if not isinstance(value, str):
        raise TypeError(f"{what}: a name is a str, not {type(value).__name__}")
    return value


_CORE_REGISTERS = {**{f"r{n}": n for n in range(16)}, "sp": 13, "lr": 14, "pc": 15}


def _time_text(t):
    """A time for a message, as the program writes it: seconds to the nanosecond."""
    return f"{t // 10**12}.{t % 10**12 // 1000:09d}s"


def _escaped(data):
    """Bytes as a readable one-line text: printable ASCII as it is, the rest escaped."""
    out = []
    for b in data:
        c = chr(b)
        if c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif c == "\\":
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append(f"\\x{b:02x}")
    return "".join(out)


class ExpectTimeout(AssertionError):
    """Host.expect did not see its pattern in time, or before the run ended for good. The
    message says what was expected, the simulated time, why the run ended early if it did, and
    the last bytes received (escaped); the attributes hold them."""

    def __init__(self, pattern, at, within, received, ended=None):
        self.pattern = pattern
        self.at = Time(at)
        self.received = received
        self.ended = ended
        tail = received[-80:]
        cut = "..." if len(received) > len(tail) else ""
        why = f" (the run ended: {ended})" if ended else ""
        super().__init__(
            f"expected {pattern!r} within {format_time(within)}: not seen by "
            f"t={_time_text(at)}{why}; the host received {len(received)} bytes since the last "
            f"match, the last ones: \"{cut}{_escaped(tail)}\"")


@_dataclass(frozen=True)
class RunResult:
    """How a run ended: `reason` ("time reached", "address reached", "stopped", "stuck",
    "lockup", "exit", "breakpoint", "semihosting error"), `message` (one line), `pc`, and
    `at`, the simulated time."""

    reason: str
    message: str
    pc: int
    at: int


@_dataclass(frozen=True)
class ReceivedByte:
    """A byte the host terminal received: `value`, `start` (its start bit's falling edge),
    `at` (its stop bit's last sample, when the terminal had it), `framing_error` (a low stop
    bit) and `noise` (its samples of a bit disagreed)."""

    value: int
    start: int
    at: int
    framing_error: bool
    noise: bool


@_dataclass(frozen=True)
class AccessRecord:
    """One access of the register-access log: `at`, `cycle`, `pc`, `address`, `size` (bytes),
    `write`, `value`, `count` (identical reads in a row are one record) and `name`, the
    register's ("UART2_D")."""

    at: int
    cycle: int
    pc: int
    address: int
    size: int
    write: bool
    value: int
    count: int
    name: str


@_dataclass(frozen=True)
class History:
    """What a board's history holds (Board.history()): from `oldest` (a Time; the instruction
    count then, `oldest_instruction`) to `present`, the latest moment the board reached; its
    `snapshots`, the `inputs` from outside logged, the `bytes` they take and the `budget`."""

    oldest: int
    oldest_instruction: int
    present: int
    snapshots: int
    inputs: int
    bytes: int
    budget: int


def _history_budget(history):
    """Board's history= as the budget in bytes: 0 (none) for False."""
    if history is False or history is None:
        return 0
    if history is True:
        return _DEFAULT_HISTORY_BUDGET
    if isinstance(history, bool) or not isinstance(history, (int, str)):
        raise TypeError(f"history: True, a number of bytes or a size such as '64M', not "
                        f"{type(history).__name__}")
    return _parse_history_budget(str(history))


@_dataclass(frozen=True)
class Diagnostic:
    """What the board reported: `at`, `level` ("note", "warning", "error") and `text`."""

    at: int
    level: str
    text: str


class Event:
    """One event of the board's stream, as docs/events.md gives its JSON line: `t` (a Time),
    `type` ("rx", "tx", "pin", "reset", "diagnostic", "host_rate", ...) and the fields of its
    kind as attributes of the same names (an rx event's `byte`, `start`, `framing_error`)."""

    def __init__(self, fields):
        self.__dict__.update(fields)
        for time in ("t", "start"):
            if time in fields:
                setattr(self, time, Time(fields[time]))

    def __eq__(self, other):
        return isinstance(other, Event) and vars(self) == vars(other)

    def __repr__(self):
        fields = ", ".join(f"{k}={v!r}" for k, v in vars(self).items() if k not in ("t", "type"))
        return f"Event({self.type!r} at {_time_text(self.t)}{', ' if fields else ''}{fields})"


class Symbol:
    """A symbol of the loaded image: `name`, `address`, `size`, and whether it is a
    `function`. Where a board expects an address (Board.run_until's pc, Board.watch) a Symbol
    will do."""

    def __init__(self, board, name, address, size, function):
        self._board = board
        self.name, self.address, self.size, self.function = name, address, size, function

    def read(self):
        """The variable's value now, unsigned little-endian (1, 2, 4 or 8 bytes), or its bytes
        for another size."""
        data = self._board._use().read(self.address, self.size)
        return int.from_bytes(data, "little") if self.size in (1, 2, 4, 8) else data

    def write(self, value):
        """Sets the variable, as a debugger does: an int of its size, or bytes."""
        if isinstance(value, int):
            if not 0 <= value < 1 << (8 * self.size):
                raise ValueError(f"{value} does not fit {self.name}'s {self.size} bytes")
            value = value.to_bytes(self.size, "little")
        self._board._use().write(self.address, bytes(memoryview(value)))

    def __int__(self):
        return self.address

    __index__ = __int__

    def __repr__(self):
        return f"Symbol({self.name!r}, 0x{self.address:08x}, size={self.size})"


class Pin:
    """One of the chip's pins ("PTC0"), its edges recorded from the moment the board was first
    asked for it."""

    def __init__(self, board, name, index):
        self._board, self.name, self._index = board, name, index

    @property
    def level(self):
        """The pin's level now: 0 or 1."""
        return int(self._board._use().pin_level(self._index))

    @property
    def edges(self):
        """Every change of the pin since it was first asked for: (time, level) pairs."""
        return [(Time(t), int(level)) for t, level in self._board._use().pin_edges(self._index)]

    def __repr__(self):
        return f"Pin({self.name!r}, level={self.level})"


class Snapshot:
    """The whole board at one instant (`at`), for Board.restore."""

    def __init__(self, core_snapshot, at, consumed):
        self._core_snapshot, self.at, self._consumed = core_snapshot, Time(at), consumed

    def __repr__(self):
        return f"Snapshot(at={_time_text(self.at)})"


class Recording:
    """Which lines of the image ran and where the core's cycles went, from `since` (a Time) on:
    Board.record_execution() gives it. Written as `vboard run --coverage` and `--profile`
    write them, with what ran up to now."""

    def __init__(self, board, since):
        self._board, self.since = board, Time(since)

    def write_coverage(self, path, test_name=None):
        """Writes the lcov tracefile to `path` (genhtml reads it, `lcov -a` merges several);
        its test name (TN) is `test_name`, by default the image's name."""
        name = _image_name(self._board.firmware) if test_name is None else test_name
        self._write(path, "write_coverage",
                    lambda core: core.coverage(_name(name, "write_coverage")))

    def write_profile(self, path, name=None):
        """Writes the cycle profile to `path`, the format by its extension: ".json" a
        speedscope file, ".svg" a flame graph, anything else the folded stacks; `name` (the
        image's name by default) names the profile in the first two."""
        title = _image_name(self._board.firmware) if name is None else _name(name, "write_profile")
        self._write(path, "write_profile", lambda core: core.profile(_os.fspath(path), title))

    def _write(self, path, what, text):
        path = _os.fspath(path)
        if _os.path.exists(path):
            if not _os.path.isfile(path):
                raise ValueError(f"{what}: {path} exists and is not a regular file")
            if _os.path.samefile(path, self._board.firmware):
                raise ValueError(f"{what}: {path} is the image")
        data = text(self._board._use())
        with open(path, "wb") as f:
            f.write(data)

    def __repr__(self):
        return f"Recording(since={_time_text(self.since)})"


def _image_name(firmware):
    """The image's file name without its extension, as the program names its runs."""
    return _os.path.splitext(_os.path.basename(firmware))[0]


class Host:
    """The host terminal on the far end of UART2's line: what it sends, and an expect on what
    it receives. Board.host() gives it."""

    def __init__(self, board):
        self._board = board
        self._consumed = 0  # received bytes up to the end of the last match

    @property
    def baud(self):
        """The nominal rate, bit/s."""
        return self._board._use().host_rate()[0]

    @property
    def error_percent(self):
        """How far the host's clock is off, in percent (+1 runs 1 % fast)."""
        return self._board._use().host_rate()[1]

    def send(self, data, gap=0):
        """Queues bytes (bytes, or a str as UTF-8) to send after what is queued already, `gap`
        idle between two bytes; they go out as the board runs."""
        if isinstance(data, str):
            data = data.encode()
        self._board._use().send(bytes(memoryview(data)), duration(gap, "gap"))
        return self

    def wait(self, idle):
        """Queues an idle stretch of the line after what is queued already."""
        self._board._use().wait(duration(idle, "wait"))
        return self

    @property
    def receiver(self):
        """How the host samples what it receives: "x16" (a serial adapter's 16x receiver, the
        default) or "ideal" (one sample in the middle of each bit), as `vboard run
        --host-receiver`. May be set."""
        return self._board._use().host_receiver()

    @receiver.setter
    def receiver(self, name):
        self._board._use().set_host_receiver(_name(name, "receiver"))

    @property
    def busy(self):
        """Whether the host is still sending or waiting in a queued step."""
        return self._board._use().host_busy()

    @property
    def received(self):
        """Every byte received since power-on, as bytes."""
        return self._board._use().received_bytes(0)

    @property
    def received_bytes(self):
        """Every byte received since power-on, with its times: a list of ReceivedByte."""
        return [ReceivedByte(v, Time(start), Time(at), framing_error, noise)
                for v, start, at, framing_error, noise in self._board._use().received(0)]

    @property
    def transcript(self):
        """What the host received, escaped, one line of text per line received."""
        return "\n".join(_escaped(line) for line in self.received.split(b"\n"))

    def expect(self, pattern, within):
        """Runs the board until the bytes received since the last match (or power-on) match
        `pattern` (a bytes regex, compiled or not), at most `within` of simulated time. Returns
        the re.Match; the next expect looks only after its end. Raises ExpectTimeout, with what
        was expected, the time and the last bytes received, when the time is up first."""
        regex = _re.compile(pattern) if not isinstance(pattern, _re.Pattern) else pattern
        core = self._board._use()
        limit = duration(within, "within")
        until = core.now() + limit
        ended = None
        while True:
            buffer = core.received_bytes(self._consumed)
            match = regex.search(buffer)
            if match:
                self._consumed += match.end()
                return match
            if core.now() >= until or ended:
                raise ExpectTimeout(regex.pattern, core.now(), limit, buffer, ended)
            result = self._board._run(until, [], True)
            if result.reason not in ("time reached", "stopped"):
                ended = result.message  # an exit, a breakpoint: the board goes no further

    def glitch(self, at, width):
        """Holds the line into the board low from the time `at` (since power-on, not before
        now) for `width`, whatever the host sends meanwhile: a glitch, as `vboard run
        --glitch`."""
        self._hold(at, width, "glitch")
        return self

    def break_(self, at, width):
        """A break: the line into the board held low from `at` for `width` (longer than a
        frame), as `vboard run --break`."""
        self._hold(at, width, "break")
        return self

    def _hold(self, at, width, what):
        core = self._board._use()
        start = duration(at, f"{what} at")
        if start < core.now():
            raise ValueError(f"{what} at {_time_text(start)} lies before now "
                             f"({_time_text(core.now())})")
        core.hold(start, duration(width, f"{what} width"))

    def __repr__(self):
        return f"Host(baud={self.baud:g}, error_percent={self.error_percent:g})"


class Board:
    """A whole virtual board running an image: the SKEAZ128, its pins and the host terminal on
    UART2's line, from power-on. Keyword arguments: `baud` and `error_percent` (the host's
    rate, 115200 and 0 by default), `vcd` (a file to write the serial lines and PTC0 to PTC3
    to from power-on), `events` (keep the board's events from power-on, for Board.events),
    `access_log` (keep the register-access log from power-on, for Board.access_log), `history`
    (True, or its budget in bytes, "64M": keep the board's past, for Board.goto).
    ImageError for an image that cannot be loaded. A board may be used as a
    context manager; close() ends it. Each board runs in the thread that runs it, with the GIL
    released: boards in several threads run in parallel."""

    def __init__(self, firmware, *, baud=115200, error_percent=0.0, vcd=None, events=False,
                 access_log=False, history=False):
        self.firmware = str(firmware)
        self._core = _Core(self.firmware, float(baud), float(error_percent),
                           "" if vcd is None else str(vcd), bool(events), bool(access_log),
                           _history_budget(history))
        self._host = Host(self)
        self._pins = {}
        self._recording = None

    def _use(self):
        if self._core.closed:
            raise ValueError("the board is closed")
        return self._core

    def _run(self, until, stop_at, to_next_byte=False):
        reason, message, pc, at = self._use().run(until, [int(a) for a in stop_at], to_next_byte)
        return RunResult(reason, message, pc, Time(at))

    def close(self):
        """Ends the board (and its waveform); any later use raises ValueError."""
        self._core.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def now(self):
        """The simulated time, picoseconds since power-on."""
        return Time(self._use().now())

    @property
    def cycles(self):
        """The core's clock cycles since power-on."""
        return self._use().cycles()

    def host(self, baud=None, error_percent=None):
        """The host terminal; with `baud` or `error_percent`, its rate changes first, as a
        terminal's speed is changed (what is already queued keeps its rate)."""
        if baud is not None or error_percent is not None:
            old_baud, old_error = self._use().host_rate()
            self._use().set_host_rate(float(old_baud if baud is None else baud),
                                      float(old_error if error_percent is None else error_percent))
        return self._host

    def run_for(self, length):
        """Runs the board for a duration of simulated time. Returns a RunResult."""
        return self._run(self._use().now() + duration(length, "run_for"), [])

    def run_until(self, time=None, *, pc=None, within=None):
        """Runs to the simulated time `time` (since power-on), or to the address `pc` (an int or
        a Symbol, before the instruction there executes), at most `within`. Returns a
        RunResult; with `pc`, raises TimeoutError when the address was not reached in time."""
        core = self._use()
        if (time is None) == (pc is None):
            raise ValueError("run_until takes a time or pc=")
        if time is not None:
            until = duration(time, "run_until")
            if until < core.now():
                raise ValueError(f"run_until {_time_text(until)} lies before now "
                                 f"({_time_text(core.now())})")
            return self._run(until, [])
        if within is None:
            raise ValueError("run_until(pc=...) needs within=, the longest it may run")
        result = self._run(core.now() + duration(within, "within"), [_address(pc, "pc")])
        if result.reason != "address reached":
            name = pc.name if isinstance(pc, Symbol) else f"0x{int(pc):08x}"
            raise TimeoutError(f"pc did not reach {name} within {format_time(duration(within))}"
                               f": {result.message} at t={_time_text(result.at)}")
        return result

    def reset(self):
        """The chip's reset, as the reset pin gives it (a reset event of cause "python"); time,
        RAM and the host stay."""
        self._use().reset()

    def events(self, since=0):
        """The board's events from the time `since` on (by default every one since power-on),
        in time order: a list of Event. After a restore, those of the run from there. Only a
        board made with events=True keeps them; ValueError for another."""
        return [Event(_json.loads(line))
                for line in self._use().events(duration(since, "since"))]

    def symbol(self, name):
        """The image's symbol of that name (a Symbol); ValueError for an unknown name."""
        return Symbol(self, name, *self._use().symbol(_name(name, "symbol")))

    def reg(self, n):
        """Core register n: 0 to 15 (13 the stack pointer in use, 15 the PC), or its name,
        "r0" to "r15", "sp", "lr", "pc"."""
        number = _CORE_REGISTERS.get(n) if isinstance(n, str) else n
        if isinstance(number, bool) or not isinstance(number, int) or not 0 <= number <= 15:
            raise ValueError(f"no core register {n!r} (0 to 15, r0 to r15, sp, lr, pc)")
        return self._use().reg(number)

    def read(self, address, size):
        """`size` bytes of flash or SRAM at `address`, as a debugger reads them."""
        if isinstance(size, bool) or not isinstance(size, int) or not 0 <= size < 1 << 32:
            raise ValueError(f"read: {size!r} is not a number of bytes")
        return self._use().read(_address(address, "read"), size)

    def write(self, address, data):
        """Writes bytes into flash or SRAM at `address`, as a debugger does (code written into
        flash is what the core runs from then on)."""
        self._use().write(_address(address, "write"), bytes(memoryview(data)))

    def read_u32(self, address):
        """The 32-bit little-endian word at `address` in flash or SRAM."""
        return int.from_bytes(self.read(address, 4), "little")

    def peek(self, block, register):
        """What a read of the register would return now, by the device header's names
        ("UART2", "BDL"), without any effect of the read; None where the read would be refused
        (a gated block). ValueError, naming what there is, for an unknown block or register."""
        address, width = self._use().register_named(_name(block, "peek"),
                                                    _name(register, "peek"))
        return self._use().peek(address, width)

    def pin(self, name):
        """The pin of that name ("PTC0"); its edges are recorded from the first time it is asked
        for. ValueError for an unknown pin."""
        if name not in self._pins:
            core = self._use()
            index = core.pin_named(_name(name, "pin"))
            core.record_pin(index)
            self._pins[name] = Pin(self, name, index)
        return self._pins[name]

    def watch(self, pc, action):
        """Calls action() each time the core reaches the address `pc` (an int or a Symbol),
        before the instruction there executes, without changing the run. The action may read
        the board; it cannot run it. An exception it raises ends the run and is raised by the
        run."""
        if not callable(action):
            raise TypeError("watch: the action must be callable")
        self._use().watch(_address(pc, "watch"), action)

    def snapshot(self):
        """The whole board now, the host's expect position with it."""
        core_snapshot, at = self._use().save()
        return Snapshot(core_snapshot, at, self._host._consumed)

    def restore(self, snapshot):
        """Puts the board back as it was at the snapshot, which must come from this board. With
        a history, the history begins anew there."""
        if not isinstance(snapshot, Snapshot):
            raise TypeError("restore takes a Snapshot")
        self._use().restore(snapshot._core_snapshot)
        self._host._consumed = snapshot._consumed

    def goto(self, time=None, *, instruction=None):
        """Moves the whole board to the time `time` (since power-on), or to just after the
        instruction number `instruction` (counted from power-on) retired, within what its
        history holds (Board.history()); returns the board's time. A run from a moment in the
        past goes along the same history, the inputs given then given again at their moments,
        until the present; an input given in the past makes a new history from there.
        ValueError, the board left where it is, for a moment outside the history; only a
        board made with history= keeps one."""
        core = self._use()
        if (time is None) == (instruction is None):
            raise ValueError("goto takes a time or instruction=")
        oldest, oldest_instruction, present = core.history_extent()[:3]
        if time is not None:
            t = duration(time, "goto")
            if not oldest <= t <= present:
                side = "before the oldest moment held" if t < oldest else "after the present"
                raise ValueError(f"goto {_time_text(t)} lies {side} (the history holds "
                                 f"{_time_text(oldest)} to {_time_text(present)})")
            core.goto(t)
        else:
            if isinstance(instruction, bool) or not isinstance(instruction, int):
                raise TypeError(f"goto: instruction= is an int, not "
                                f"{type(instruction).__name__}")
            if instruction < oldest_instruction:
                raise ValueError(f"goto instruction {instruction} lies before the oldest moment "
                                 f"held (instruction {oldest_instruction}, "
                                 f"{_time_text(oldest)})")
            if not core.goto_instruction(instruction):
                raise ValueError(f"goto instruction {instruction} lies after the present "
                                 f"({_time_text(present)}), where the board now is")
        self._host._consumed = min(self._host._consumed, core.received_count())
        return self.now

    def history(self):
        """What the board's history holds: a History. Only a board made with history= keeps
        one; ValueError for another."""
        return History(*(Time(v) if k in (0, 2) else v
                         for k, v in enumerate(self._use().history_extent())))

    def record_execution(self):
        """Records from now on which lines of the image run and where the core's cycles go
        (the image's debug information read from its file): a Recording, which writes the lcov
        tracefile and the cycle profile. A board records once: a later call gives the same
        Recording (its `since` says from when). While it records, the core runs each
        instruction on its own (slower; nothing the firmware sees changes). ImageError for an
        image without debug information."""
        if self._recording is None:
            core = self._use()
            core.record_execution()
            self._recording = Recording(self, core.now())
        return self._recording

    def access_log(self, register):
        """The register-access log's records of one register since power-on, register=("UART2",
        "D"): a list of AccessRecord. Only a board made with access_log=True keeps the log;
        ValueError for another."""
        core = self._use()
        if not isinstance(register, tuple) or len(register) != 2:
            raise TypeError("access_log: register=(block, name), as (\"UART2\", \"D\")")
        address, width = core.register_named(_name(register[0], "access_log"),
                                             _name(register[1], "access_log"))
        return [AccessRecord(Time(r[0]), *r[1:8], core.register_name(r[3], r[4]))
                for r in core.access_log(address, width)]

    @property
    def diagnostics(self):
        """What the board reported so far: a list of Diagnostic."""
        return [Diagnostic(Time(at), level, text) for at, level, text in self._use().diagnostics()]

    def __repr__(self):
        state = "closed" if self._core.closed else f"at {_time_text(self.now)}"
        return f"Board({self.firmware!r}, {state})"
