"""pyserial (Debian's python3-serial) on vboard's pseudo-terminal: the host's rate is the one the
client sets, the board locks onto it, and a change of speed garbles the line as on a wire. A
recorded session replays to the same transcript."""

import os
import time
import unittest

try:
    import serial
except ImportError:
    raise SystemExit("pyserial is not installed: python3-serial (scripts/ensure-packages)")

from served_board import CREDIT, HEARTBEAT, ServedBoard, read_until, run_vboard, scratch_dir


def pyserial_session(link, test):
    """P at 38400, the banner, a line and its echo; then 9600 without a reset. Returns what the
    client got after the change of speed."""
    port = serial.Serial(link, 38400, timeout=0.02)
    try:
        started = time.monotonic()
        port.write(b"P")
        got = read_until(port.read, [HEARTBEAT], 1.0)
        elapsed = time.monotonic() - started
        test.assertIn(b"VEL-DK42 \n" + CREDIT + HEARTBEAT, got)
        test.assertLess(elapsed, 1.0, "the banner within a second of wall time")

        port.write(b"hello, board\r")
        test.assertIn(b"hello, board\r", read_until(port.read, [b"hello, board\r"], 1.0))

        # The board stays at ~38400 Bd; the client's UART now samples at 9600 Bd.
        port.baudrate = 9600
        port.write(b"hello, board\r")
        return read_until(port.read, [b"never"], 1.2)  # two heartbeats
    finally:
        port.close()


class PyserialOnThePty(unittest.TestCase):
    def test_banner_echo_and_a_change_of_speed(self):
        workdir = scratch_dir(self)
        link = os.path.join(workdir, "board")
        board = ServedBoard(workdir, "--pty", link)
        try:
            self.assertEqual(os.readlink(link), board.where)
            garbled = pyserial_session(link, self)
            self.assertGreater(len(garbled), 10, "the heartbeats still arrive, garbled")
            self.assertNotIn(b"hello", garbled)
            self.assertNotIn(b"ORVEL", garbled)
            self.assertEqual(board.stop(), 0, board.stderr())
        finally:
            board.kill()
        err = board.stderr()
        self.assertIn("(stopped by SIGINT)", err)
        self.assertRegex(err, r"[1-9]\d* framing errors")
        self.assertIn("detected", err)
        self.assertFalse(os.path.lexists(link), "the link goes with the run")
        transcript = board.stdout()
        self.assertIn(HEARTBEAT, transcript)
        self.assertIn(b"hello, board\r", transcript)

    def test_hang_up_ends_the_run_with_exit_on_hangup(self):
        workdir = scratch_dir(self)
        link = os.path.join(workdir, "board")
        board = ServedBoard(workdir, "--pty", link, "--exit-on-hangup")
        try:
            time.sleep(0.3)
            self.assertIsNone(board.proc.poll(), "no client yet is no hang-up")
            port = serial.Serial(link, 9600, timeout=0.02)
            port.write(b"0")
            self.assertIn(HEARTBEAT, read_until(port.read, [HEARTBEAT], 1.0))
            port.close()
            self.assertEqual(board.wait(), 0, board.stderr())
        finally:
            board.kill()
        err = board.stderr()
        self.assertIn("(the client hung up)", err)
        self.assertIn("UART2 at 9615 Bd (SBR 130)", err, "locked onto 9600 Bd")
        # The client's arrival and hang-up are logged, as on the TCP port.
        self.assertIn(f"vboard: client connected on {board.where}\nvboard: client hung up\n", err)
        self.assertFalse(os.path.lexists(link))

    def test_record_then_replay_gives_the_same_transcript(self):
        workdir = scratch_dir(self)
        record = os.path.join(workdir, "session.rec")
        board = ServedBoard(workdir, "--pty", os.path.join(workdir, "board"), "--record", record)
        try:
            pyserial_session(os.path.join(workdir, "board"), self)
            self.assertEqual(board.stop(), 0, board.stderr())
        finally:
            board.kill()
        with open(record) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "vboard-record 1")
        self.assertEqual(lines[1], "rate 0 38400")
        self.assertRegex(lines[2], r"^send \d+ 38400 50$")
        # The change of speed: a rate entry of its own, or with the first byte sent at it.
        self.assertTrue(any(l.split()[2:3] == ["9600"] for l in lines), lines)
        self.assertRegex(lines[-1], r"^end \d+$")

        status, replayed, err = run_vboard("--replay", record)
        self.assertEqual(status, 0, err)
        self.assertEqual(replayed, board.stdout(), "byte for byte")
        self.assertIn(b"hello, board\r", replayed)


if __name__ == "__main__":
    unittest.main()
