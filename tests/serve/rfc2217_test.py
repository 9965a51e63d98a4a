"""pyserial's rfc2217:// client (Debian's python3-serial) on vboard's TCP port with --rfc2217:
the client's rate is the host's from the next byte, DTR resets the board, a break reaches the
line, and a frame other than 8N1 is refused with a clear message on both sides."""

import json
import os
import unittest

try:
    import serial
except ImportError:
    raise SystemExit("pyserial is not installed: python3-serial (scripts/ensure-packages)")

from served_board import CREDIT, HEARTBEAT, ServedBoard, read_until, scratch_dir


def open_rfc2217(where, baud, **settings):
    return serial.serial_for_url(f"rfc2217://{where}", baudrate=baud, timeout=0.02, **settings)


class Rfc2217Client(unittest.TestCase):
    def test_rate_reset_by_dtr_and_break(self):
        workdir = scratch_dir(self)
        events_path = os.path.join(workdir, "events.jsonl")
        board = ServedBoard(workdir, "--tcp", "0", "--rfc2217", "--json", "--events", events_path)
        try:
            port = open_rfc2217(board.where, 57600)
            try:
                port.write(b"p")
                got = read_until(port.read, [CREDIT + HEARTBEAT], 2.0)
                self.assertIn(CREDIT + HEARTBEAT, got)

                # A new rate, then the reset a DTR wired to the reset pin gives: the firmware
                # measures the next first character at the new rate.
                port.baudrate = 19200
                port.dtr = False
                port.dtr = True
                port.reset_input_buffer()
                port.write(b"0")
                got = read_until(port.read, [CREDIT + HEARTBEAT], 2.0)
                self.assertIn(CREDIT + HEARTBEAT, got)
                port.write(b"\xff echo\r")  # Telnet's IAC both ways
                self.assertIn(b"\xff echo\r", read_until(port.read, [b"\xff echo\r"], 1.0))

                port.send_break(0.05)  # the UART takes it for a frame with a low stop bit
                read_until(port.read, [b"never"], 0.2)
            finally:
                port.close()
            self.assertEqual(board.stop(), 0, board.stderr())
        finally:
            board.kill()
        err = board.stderr()
        self.assertIn("serial line on tcp 127.0.0.1:", err)
        self.assertIn("(RFC 2217)", err)
        self.assertIn("vboard: host rate 57600 bit/s\n", err)
        self.assertIn("vboard: host rate 19200 bit/s\n", err)
        self.assertEqual(err.count("vboard: board reset by the client's DTR\n"), 1, err)
        summary = json.loads(board.stdout())
        self.assertAlmostEqual(summary["baud_rate"], 19200, delta=20)
        self.assertGreaterEqual(summary["uart_framing_errors"], 1, summary)
        # The client, its rates and its reset on the event stream, in order.
        with open(events_path) as f:
            events = [json.loads(line) for line in f]
        told = [(e["type"], e.get("state") or e.get("cause") or e.get("baud")) for e in events
                if e["type"] in ("client", "reset", "host_rate")]
        self.assertEqual(told, [("reset", "start"), ("client", "connected"), ("host_rate", 57600),
                                ("host_rate", 19200), ("reset", "dtr"),
                                ("client", "disconnected")])

    def test_frames_other_than_8n1_and_a_fixed_rate_are_refused(self):
        cases = [
            ({"bytesize": 7}, [], "the client asked for 7 data bits: refused", "datasize"),
            ({"parity": serial.PARITY_EVEN}, [], "the client asked for even parity: refused",
             "parity"),
            ({"stopbits": 2}, [], "the client asked for 2 stop bits: refused", "stopsize"),
            ({}, ["--baud", "9600"],
             "the client asked for 57600 bit/s: refused, --baud fixes the host's rate at 9600",
             "baudrate"),
        ]
        for settings, args, message, option in cases:
            with self.subTest(option=option):
                board = ServedBoard(scratch_dir(self), "--tcp", "0", "--rfc2217", *args)
                try:
                    with self.assertRaisesRegex((serial.SerialException, ValueError),
                                                f"rejected value for option '{option}'"):
                        open_rfc2217(board.where, 57600, **settings)
                    self.assertEqual(board.stop(), 0, board.stderr())
                finally:
                    board.kill()
                self.assertIn(f"vboard: rfc2217: {message}", board.stderr())


if __name__ == "__main__":
    unittest.main()
