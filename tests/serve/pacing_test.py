"""Real-time pacing as the board reports it: over a measured wall-clock interval the simulated
time the board ran is within 5 % of that interval times the factor (the interval itself is only
bounded widely); a board that cannot keep up says so once; a run without an end is ended by a
signal with the usual report (but not by a hang-up the caller ignores, as nohup does)."""

import os
import re
import signal
import subprocess
import time
import unittest

from served_board import FIRMWARE, HEARTBEAT, VBOARD, ServedBoard, run_vboard, scratch_dir


class Pacing(unittest.TestCase):
    def test_simulated_time_follows_the_wall_clock(self):
        for factor, args in ((1, []), (2, ["--realtime=2"])):
            with self.subTest(factor=factor):
                board = ServedBoard(scratch_dir(self), "--pty", *args)
                try:
                    time.sleep(2.0)
                    wall = time.monotonic() - board.started
                    self.assertEqual(board.stop(), 0, board.stderr())
                finally:
                    board.kill()
                self.assertTrue(2.0 <= wall < 10.0, wall)
                simulated = board.simulated_seconds()
                error = simulated / (factor * wall) - 1
                print(f"pacing at {factor} x: {simulated:.4f} s simulated over {wall:.4f} s of "
                      f"wall clock: {100 * error:+.2f} %")
                self.assertLess(abs(error), 0.05)

    def test_a_board_that_cannot_keep_up_says_so_once(self):
        # A steady echo (the heartbeat alone is jumped over by whole periods, as fast as a
        # factor of a million asks) long enough that the board, at hundreds of times real time,
        # falls behind by more than the pacer's lag of 50 ms whatever the machine.
        stream = os.path.join(scratch_dir(self), "stream.txt")
        with open(stream, "wb") as f:
            f.write(b"a" * 350_000)
        status, out, err = run_vboard("--realtime=1e6", "--run-for", "30s", "--send", "0",
                                      "--wait", "20ms", "--send-file", stream)
        self.assertEqual(status, 0, err)
        self.assertIn(b"a" * 1000, out)
        lines = [l for l in err.splitlines() if "cannot keep up" in l]
        self.assertEqual(len(lines), 1, err)
        self.assertRegex(lines[0], r"it ran at [0-9.e+]+ x real time, 1e\+06 x asked")
        self.assertIn(HEARTBEAT, out)

    def test_a_run_without_end_stops_on_a_signal_with_its_report(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                proc = subprocess.Popen(
                    [VBOARD, "run", FIRMWARE, "--run-for", "inf", "--send", "0"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    time.sleep(0.5)
                    proc.send_signal(sig)
                    out, err = proc.communicate(timeout=20)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                self.assertEqual(proc.returncode, 0, err)
                self.assertRegex(err.decode(), rf"vboard: ran \d+\.\d+s \(stopped by {sig.name}\)")
                self.assertIn(HEARTBEAT, out)

    def test_a_hang_up_ignored_as_under_nohup_stays_ignored(self):
        proc = subprocess.Popen(
            [VBOARD, "run", FIRMWARE, "--run-for", "inf"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        try:
            time.sleep(0.3)
            proc.send_signal(signal.SIGHUP)
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "still running")
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertIn(b"(stopped by SIGTERM)", err)


    def test_a_paced_run_streams_its_bytes_to_a_pipe_as_they_come(self):
        # The heartbeat's lines come half a second apart: each is read while the run goes on,
        # long before its end.
        proc = subprocess.Popen(
            [VBOARD, "run", FIRMWARE, "--realtime", "--run-for", "30s", "--send", "0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            got = b""
            while got.count(HEARTBEAT) < 2:
                chunk = os.read(proc.stdout.fileno(), 4096)
                self.assertTrue(chunk, got)
                got += chunk
            self.assertIsNone(proc.poll())
        finally:
            proc.kill()
            proc.wait()

    def test_a_gdb_board_without_a_debugger_keeps_to_the_wall_clock(self):
        # Paced by default; with --realtime=max too while no debugger is attached.
        for args in ((), ("--realtime=max",)):
            with self.subTest(args=args):
                proc = subprocess.Popen(
                    [VBOARD, "run", FIRMWARE, "--gdb", "0", "--send", "0", *args],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    text=True)
                started = time.monotonic()
                try:
                    time.sleep(1.0)
                    proc.send_signal(signal.SIGINT)
                    _, err = proc.communicate(timeout=20)
                finally:
                    proc.kill()
                wall = time.monotonic() - started
                simulated = float(re.search(r"ran ([0-9.]+)s", err).group(1))
                self.assertLess(simulated, 2 * wall + 1.0, err)  # unpaced: thousands of s


if __name__ == "__main__":
    unittest.main()
