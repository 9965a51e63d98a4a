"""GDB's reverse execution across a byte typed by a terminal client: pyserial (Debian's
python3-serial) on vboard's pseudo-terminal types, gdb-multiarch in batch mode goes back over
the byte and forward again. The byte arrives again at the same moment; the client is handed
nothing twice, and the line works on after the debugger leaves."""

import os
import re
import time
import unittest

try:
    import serial
except ImportError:
    raise SystemExit("pyserial is not installed: python3-serial (scripts/ensure-packages)")

from served_board import FIRMWARE, HEARTBEAT, ServedBoard, gdb_batch, read_until, scratch_dir


def monitor_times(out):
    return [int(ps) for ps in re.findall(r"time \S+ \((\d+) ps\)", out)]


class ReverseAcrossATypedByte(unittest.TestCase):
    def test_the_byte_again_at_its_moment_and_nothing_twice_for_the_client(self):
        workdir = scratch_dir(self)
        link = os.path.join(workdir, "board")
        board = ServedBoard(workdir, "--pty", link, "--gdb", "0")
        try:
            port = serial.Serial(link, 38400, timeout=0.02)
            try:
                port.write(b"P")
                got = read_until(port.read, [HEARTBEAT], 2.0)
                self.assertIn(HEARTBEAT, got)
                port.write(b"#")
                got += read_until(port.read, [b"#"], 2.0)
                self.assertIn(b"#", got)

                gdb_port = int(re.search(r"gdb: listening on 127\.0\.0\.1:(\d+)",
                                         board.stderr()).group(1))
                # Back to the last two of UART2's receive interrupts, forward again to the
                # later one: the byte typed, at the moment it came the first time.
                out = gdb_batch(gdb_port, "break UART2_IRQHandler", "reverse-continue",
                                "monitor time", "print/c UART2->D", "reverse-continue",
                                "monitor time", "continue", "monitor time",
                                "print/c UART2->D", "monitor history", "delete", "detach")
                times = monitor_times(out)
                self.assertEqual(len(times), 3, out)
                self.assertLess(times[1], times[0], out)
                self.assertEqual(times[2], times[0], out)
                self.assertEqual(out.count("'#'"), 2, out)
                self.assertIn("inputs from outside", out)

                # Live again: what the client gets from here on is new, and it types on.
                got += read_until(port.read, [b"never"], 1.2)
                port.write(b"!")
                got += read_until(port.read, [b"!"], 2.0)
                self.assertIn(b"!", got)
            finally:
                port.close()
            self.assertEqual(got.count(b"#"), 1, got)
            self.assertEqual(got.count(b"DK42 \n"), 1, got)  # the banner's line
            self.assertEqual(board.stop(), 0, board.stderr())
        finally:
            board.kill()
        transcript = board.stdout()
        self.assertEqual(transcript.count(b"#"), 1, transcript)


if __name__ == "__main__":
    unittest.main()
