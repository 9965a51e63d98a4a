"""--stdio driven as a person at a terminal does it, through a pseudo-terminal (Debian's
python3-pexpect): the first character typed, the banner with its line ends, the Ctrl-A keys
(status, reset, rate, quit), and the terminal's own mode back however the run ends. Then
standard input from a pipe and from a file: its bytes are sent, and the run ends --run-for
after the last one."""

import json
import os
import re
import signal
import subprocess
import termios
import time
import unittest

try:
    import pexpect
except ImportError:
    raise SystemExit("pexpect is not installed: python3-pexpect (scripts/ensure-packages)")

from served_board import FIRMWARE, VBOARD, run_vboard, scratch_dir

BANNER = b"ORVEL-DK42 Orvel Labs auto-baud echo \r\n"
MODE = re.compile(rb"mode (\S+)\r\n")


def spawn(*args):
    """vboard --stdio on a terminal, between two `stty -g` of it, so that the test sees the mode
    before and after; the exit status is printed."""
    script = 'stty -g | sed "s/^/mode /"; "$@"; echo "status $?"; stty -g | sed "s/^/mode /"'
    child = pexpect.spawn("sh", ["-c", script, "sh", VBOARD, "run", FIRMWARE, "--stdio", *args],
                          timeout=10)
    child.expect(MODE)
    return child, child.match.group(1)


def raw_now(child):
    lflag = termios.tcgetattr(child.child_fd)[3]
    return not lflag & (termios.ICANON | termios.ECHO | termios.ISIG)


class StdioOnATerminal(unittest.TestCase):
    def test_session_reset_rate_and_quit(self):
        events_path = os.path.join(scratch_dir(self), "events.jsonl")
        child, before = spawn("--baud", "38400", "--events", events_path)
        try:
            child.expect("vboard: Ctrl-A x quits, Ctrl-A h lists the other keys\r\n")
            self.assertTrue(raw_now(child))
            child.send("0")
            child.expect(BANNER)
            child.send("\x01s")
            child.expect(rb"vboard: at \d+\.\d+s: detected 38402 bit/s \(count 2604\); UART2 "
                         rb"37878\.8 bit/s; host 38400 bit/s; PTC0 (high|low)\r")
            child.send("\x01h")
            child.expect(r"Ctrl-A r  reset the board")
            # Ctrl-C is a byte for the board, as on a serial monitor: it comes back as echo.
            child.send("\x03hello\r")
            child.expect("\x03hello\r")

            child.send("\x01r")
            child.expect("vboard: board reset by Ctrl-A r\r\n")
            child.send("\x01d")
            child.expect("vboard: host rate 19200 bit/s\r\n")
            child.send("0")  # the firmware measures the first character again
            child.expect(BANNER)
            child.send("\x01s")
            child.expect(rb"detected 19201 bit/s \(count 5208\)")

            child.send("\x01x")
            child.expect(r"vboard: ran \d+\.\d+s \(quit from the terminal\)")
            child.expect("status 0")
            child.expect(MODE)
            self.assertEqual(child.match.group(1), before)
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)
        with open(events_path) as f:
            events = [json.loads(line) for line in f]
        told = [(e["type"], e.get("via") or e.get("cause") or e.get("baud")) for e in events
                if e["type"] in ("client", "reset", "host_rate")]
        self.assertEqual(told, [("reset", "start"), ("client", "stdio"), ("reset", "stdio"),
                                ("host_rate", 19200)])

    def test_line_ends_as_they_are_with_no_crlf(self):
        child, _ = spawn("--no-crlf")
        try:
            child.expect("Ctrl-A x quits")
            child.send("0")
            child.expect(rb"ORVEL-DK42 Orvel Labs auto-baud echo \n")
            self.assertFalse(child.before.endswith(b"\r"))
            child.send("\x01x")
            child.expect("status 0")
        finally:
            child.close(force=True)

    def test_the_mode_comes_back_on_signals(self):
        # SIGTERM ends the run cleanly; SIGALRM and SIGQUIT end the program by their default
        # action, after the terminal's mode is put back.
        for sig, status in [(signal.SIGTERM, 0), (signal.SIGALRM, 128 + signal.SIGALRM),
                            (signal.SIGQUIT, 128 + signal.SIGQUIT)]:
            with self.subTest(signal=sig.name):
                child, before = spawn()
                try:
                    child.expect("Ctrl-A x quits")
                    self.assertTrue(raw_now(child))
                    pid = int(subprocess.check_output(["pgrep", "-P", str(child.pid), "-x",
                                                       "vboard"]).split()[0])
                    os.kill(pid, sig)
                    child.expect(f"status {status}")
                    child.expect(MODE)
                    self.assertEqual(child.match.group(1), before)
                finally:
                    child.close(force=True)


class NothingToSend(unittest.TestCase):
    def test_a_run_on_a_terminal_says_what_the_firmware_waits_for(self):
        child = pexpect.spawn(VBOARD, ["run", FIRMWARE, "--run-for", "0"], timeout=10)
        try:
            child.expect("vboard: the firmware waits for a first character to measure the host's "
                         "rate: type it with --stdio, or give it with --send 0\r\n")
            child.expect(pexpect.EOF)
        finally:
            child.close(force=True)
        self.assertEqual(child.exitstatus, 0)


class StdioFromAFile(unittest.TestCase):
    def test_a_signal_while_the_pipe_is_quiet_ends_the_run(self):
        board = subprocess.Popen([VBOARD, "run", FIRMWARE, "--stdio"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(0.3)  # waiting for the pipe's first byte
            board.send_signal(signal.SIGUSR1)  # a reset: the wait goes on
            time.sleep(0.1)
            self.assertIsNone(board.poll())
            board.send_signal(signal.SIGINT)
            out, err = board.communicate(timeout=30)
        finally:
            if board.poll() is None:
                board.kill()
                board.wait()
        self.assertEqual(board.returncode, 0, err)
        self.assertIn(b"(stopped by SIGINT)", err)


    def test_bytes_sent_and_the_run_ends_after_them(self):
        path = os.path.join(scratch_dir(self), "input")
        with open(path, "wb") as f:
            f.write(b"0")
        # Sent at 10 ms at 115200 Bd, a frame of 10 bits, then --run-for.
        end = 0.010 + 10 / 115200 + 1.0
        for how in ["pipe", "file"]:
            with self.subTest(stdin=how):
                args = [VBOARD, "run", FIRMWARE, "--stdio", "--run-for", "1s"]
                if how == "pipe":
                    r = subprocess.run(["sh", "-c", 'cat "$0" | exec "$@"', path, *args],
                                       capture_output=True, timeout=60)
                else:
                    with open(path, "rb") as f:
                        r = subprocess.run(args, stdin=f, capture_output=True, timeout=60)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 0, err)
                self.assertIn(BANNER.replace(b"\r\n", b"\n"), r.stdout, "no CR added")
                ran = float(re.search(r"vboard: ran (\d+\.\d+)s", err).group(1))
                self.assertAlmostEqual(ran, end, delta=20e-6)


if __name__ == "__main__":
    unittest.main()
