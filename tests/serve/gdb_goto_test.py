"""`vboard run --replay FILE --goto TIME --gdb PORT`: the recorded session replays up to TIME,
where the board waits for gdb-multiarch (batch mode), which goes back into the replay."""

import os
import re
import subprocess
import time
import unittest

from served_board import FIRMWARE, VBOARD, gdb_batch, scratch_dir

# The detection character at 10 ms, at 115200 Bd; the record ends at 300 ms.
RECORD = b"""vboard-record 1
rate 0 115200
send 10000000000 115200 30
end 300000000000
"""


class GotoInAReplay(unittest.TestCase):
    def test_the_board_waits_at_the_time_and_the_debugger_goes_back_into_the_replay(self):
        workdir = scratch_dir(self)
        record = os.path.join(workdir, "session.record")
        with open(record, "wb") as f:
            f.write(RECORD)
        err_path = os.path.join(workdir, "stderr")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([VBOARD, "run", FIRMWARE, "--replay", record, "--goto",
                                     "50ms", "--gdb", "0"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
        try:
            deadline = time.monotonic() + 20
            match = None
            while match is None and time.monotonic() < deadline:
                with open(err_path) as f:
                    match = re.search(r"gdb: listening on 127\.0\.0\.1:(\d+), waiting at 50ms",
                                      f.read())
                time.sleep(0.01)
            self.assertIsNotNone(match, "no listening line")
            out = gdb_batch(int(match.group(1)), "monitor time", "break UART2_IRQHandler",
                            "reverse-continue", "monitor time", "monitor history", "kill")
            times = [int(t) for t in re.findall(r"time \S+ \((\d+) ps\)", out)]
            self.assertEqual(len(times), 2, out)
            self.assertGreaterEqual(times[0], 50 * 10**9, out)
            self.assertLess(times[0], 50 * 10**9 + 10**6, out)
            # The detection character's interrupt, replayed: after it started at 10 ms.
            self.assertGreater(times[1], 10 * 10**9, out)
            self.assertLess(times[1], 11 * 10**9, out)
            self.assertIn("Breakpoint 1, UART2_IRQHandler", out)
            self.assertIn("history from 0.000000000000s", out)
            self.assertEqual(proc.wait(timeout=20), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(err_path) as f:
            err = f.read()
        # Killed in the past, the run ends at the present, where the debugger found it.
        self.assertIn("vboard: ran 0.05", err)


if __name__ == "__main__":
    unittest.main()
