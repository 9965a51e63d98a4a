"""GDB and a TCP client on the same run: a breakpoint in UART2's handler stops the board at
the byte the client typed, GDB reads it from UART2_D, and once GDB lets go the echo reaches the
client. The event stream tells each halt and each run on, and each client."""

import json
import os
import re
import shutil
import subprocess
import time
import unittest

from served_board import CREDIT, FIRMWARE, ServedBoard, connect, read_until, reader, scratch_dir


@unittest.skipIf(shutil.which("gdb-multiarch") is None, "gdb-multiarch is not installed")
class GdbWithTheLine(unittest.TestCase):
    def test_breakpoint_at_the_byte_a_tcp_client_typed(self):
        folder = scratch_dir(self)
        events_path = os.path.join(folder, "events.jsonl")
        board = ServedBoard(folder, "--tcp", "0", "--gdb", "0", "--gdb-wait",
                            "--events", events_path)
        gdb = None
        client = None
        try:
            deadline = time.monotonic() + 20
            while not (match := re.search(r"vboard: gdb: listening on (\S+?),", board.stderr())):
                self.assertLess(time.monotonic(), deadline, board.stderr())
                time.sleep(0.01)
            client = connect(board.where)
            # While GDB waits, the board waits at reset; so that the halts are seen, the
            # client types only when the firmware is locked on. The first stop is the detection character, which UART2 got at its reset rate;
            # the second the byte typed after it.
            gdb = subprocess.Popen(
                ["gdb-multiarch", "-q", "-batch", "-nx", FIRMWARE,
                 "-ex", f"target remote {match.group(1)}", "-ex", "break UART2_IRQHandler",
                 "-ex", "continue", "-ex", "continue", "-ex", "print/c UART2->D",
                 "-ex", "shell sleep 0.3",
                 "-ex", "delete", "-ex", "detach"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            client.sendall(b"0")
            got = read_until(reader(client), [CREDIT], 5.0)
            self.assertIn(CREDIT, got, "the firmware locked on")
            client.sendall(b"x")
            out, _ = gdb.communicate(timeout=60)
            text = out.decode(errors="replace")
            self.assertEqual(text.count("Breakpoint 1, UART2_IRQHandler"), 2, text)
            self.assertIn("$1 = 120 'x'", text)
            got += read_until(reader(client), [b"x"], 5.0)
            self.assertIn(b"x", got.split(CREDIT, 1)[1], "the echo after GDB let go")
            time.sleep(0.1)
            # Halted for 0.3 s, far longer than the pacer lets the board lag.
            self.assertNotIn("cannot keep up", board.stderr(),
                             "the pacing starts again after each halt")
        finally:
            if client is not None:
                client.close()
            if gdb is not None and gdb.poll() is None:
                gdb.kill()
                gdb.wait()
            board.stop()
        with open(events_path) as f:
            events = [json.loads(line) for line in f]
        times = [e["t"] for e in events]
        self.assertEqual(times, sorted(times))
        states = [e["state"] for e in events if e["type"] == "run"]
        # Halted when GDB connects and at each breakpoint, running on after each.
        self.assertEqual(states, ["running"] + ["halted", "running"] * 3 + ["ended"], states)
        clients = [(e["via"], e["state"]) for e in events if e["type"] == "client"]
        self.assertIn(("gdb", "connected"), clients)
        self.assertIn(("tcp", "connected"), clients)


if __name__ == "__main__":
    unittest.main()
