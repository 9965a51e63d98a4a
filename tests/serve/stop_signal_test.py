"""Every run ends at SIGINT, SIGTERM or SIGHUP as at its time limit: a long finite run without a
client, one whose target GDB holds halted and one whose debugger does not read, stop at the signal with their outputs complete
and in place (no temporary left), their summary and status 0; a second signal while vboard
writes what the run left loses nothing. A sweep stops at one too, writing nothing: one line,
and the status 128 and the signal's number."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest

from served_board import FIRMWARE, HEARTBEAT, VBOARD, scratch_dir


def start(workdir, *args, command="run"):
    out = open(os.path.join(workdir, "stdout"), "wb")
    err = open(os.path.join(workdir, "stderr"), "wb")
    with out, err:
        return subprocess.Popen([VBOARD, command, FIRMWARE, *args], cwd=workdir,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)


def finish(proc, timeout=30.0):
    try:
        return proc.wait(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def read(workdir, name):
    with open(os.path.join(workdir, name), "rb") as f:
        return f.read()


class StopSignals(unittest.TestCase):
    def test_a_finite_run_stops_at_a_signal_with_its_outputs(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                workdir = scratch_dir(self)
                proc = start(workdir, "--send", "0", "--run-for", "30000s", "--vcd", "o.vcd",
                             "--trace-access", "o.tr")
                time.sleep(0.3)
                proc.send_signal(sig)
                self.assertEqual(finish(proc), 0, read(workdir, "stderr"))
                err = read(workdir, "stderr").decode(errors="replace")
                match = re.search(rf"vboard: ran (\d+\.\d+)s \(stopped by {sig.name}\)", err)
                self.assertTrue(match, err)
                self.assertLess(float(match.group(1)), 30000)
                self.assertIn(HEARTBEAT, read(workdir, "stdout"))
                self.assertTrue(read(workdir, "o.vcd").startswith(b"$version"))
                # The trace ends with the run: its last line is a whole one.
                self.assertTrue(read(workdir, "o.tr").endswith(b"\n"))
                self.assertEqual(sorted(os.listdir(workdir)),
                                 ["o.tr", "o.vcd", "stderr", "stdout"])

    def test_a_second_signal_while_the_summary_is_written_is_only_noted(self):
        for delay in (0.1, 0.3, 0.5):
            with self.subTest(delay=delay):
                workdir = scratch_dir(self)
                proc = start(workdir, "--send", "0", "--run-for", "inf", "--json")
                time.sleep(0.5)
                proc.send_signal(signal.SIGINT)
                time.sleep(delay)
                if proc.poll() is None:
                    proc.send_signal(signal.SIGINT)
                self.assertEqual(finish(proc), 0, read(workdir, "stderr"))
                report = json.loads(read(workdir, "stdout"))
                self.assertEqual(report["end"], "stopped")
                self.assertIn(b"(stopped by SIGINT)", read(workdir, "stderr"))

    def test_a_sweep_stops_at_a_signal_and_writes_nothing(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                workdir = scratch_dir(self)
                with open(os.path.join(workdir, "rows.csv"), "wb") as f:
                    f.write(b"mine\n")
                proc = start(workdir, "--baud", "1000:1000000:log:2000", "--baud-error",
                             "-1:1:0.25", "--first-char", "0", "--jobs", "2", "--csv", "rows.csv",
                             command="sweep")
                # Once a tenth of the 18000 points is done (its count line): far from the end.
                deadline = time.monotonic() + 60
                while b" points\n" not in read(workdir, "stderr"):
                    self.assertLess(time.monotonic(), deadline, read(workdir, "stderr"))
                    self.assertIsNone(proc.poll(), read(workdir, "stderr"))
                    time.sleep(0.01)
                proc.send_signal(sig)
                self.assertEqual(finish(proc), 128 + sig, read(workdir, "stderr"))
                last = read(workdir, "stderr").decode().splitlines()[-1]
                match = re.fullmatch(rf"vboard: sweep interrupted by {sig.name} after (\d+) of "
                                     r"18000 points; nothing written", last)
                self.assertTrue(match, last)
                self.assertTrue(1800 <= int(match.group(1)) < 18000, last)
                self.assertEqual(read(workdir, "stdout"), b"")
                self.assertEqual(read(workdir, "rows.csv"), b"mine\n")
                self.assertEqual(sorted(os.listdir(workdir)), ["rows.csv", "stderr", "stdout"])

    @unittest.skipIf(shutil.which("gdb-multiarch") is None, "gdb-multiarch is not installed")
    def test_a_signal_ends_a_run_whose_target_the_debugger_holds(self):
        workdir = scratch_dir(self)
        proc = start(workdir, "--gdb", "0", "--gdb-wait", "--run-for", "10s")
        gdb = None
        try:
            deadline = time.monotonic() + 20
            while not (match := re.search(rb"vboard: gdb: listening on (\S+?),",
                                          read(workdir, "stderr"))):
                self.assertLess(time.monotonic(), deadline, read(workdir, "stderr"))
                time.sleep(0.01)
            gdb = subprocess.Popen(
                ["gdb-multiarch", "-q", "-batch", "-nx", FIRMWARE,
                 "-ex", f"target remote {match.group(1).decode()}", "-ex", "echo halted\\n",
                 "-ex", "shell sleep 20"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                start_new_session=True)
            line = b""
            while b"halted" not in line:
                line = gdb.stdout.readline()
                self.assertTrue(line, "gdb ended before it attached")
            proc.send_signal(signal.SIGINT)
            self.assertEqual(finish(proc), 0, read(workdir, "stderr"))
        finally:
            if gdb is not None:
                os.killpg(gdb.pid, signal.SIGKILL)  # and its shell's sleep
                gdb.communicate()
            finish(proc)
        self.assertRegex(read(workdir, "stderr").decode(),
                         r"vboard: ran 0\.000000000s \(stopped by SIGINT\)")

    def test_a_debugger_that_does_not_read_holds_nothing(self):
        workdir = scratch_dir(self)
        proc = start(workdir, "--gdb", "0", "--gdb-wait", "--run-for", "inf")
        try:
            deadline = time.monotonic() + 20
            while not (match := re.search(rb"vboard: gdb: listening on (\S+?):(\d+),",
                                          read(workdir, "stderr"))):
                self.assertLess(time.monotonic(), deadline, read(workdir, "stderr"))
                time.sleep(0.01)
            with socket.create_connection((match.group(1).decode(), int(match.group(2)))) as s:
                packet = b"$m0,2000#%02x" % (sum(b"m0,2000") % 256)
                s.sendall(packet * 5000)  # and never reads
                while b"it is let go" not in read(workdir, "stderr"):
                    self.assertLess(time.monotonic(), deadline + 20, read(workdir, "stderr"))
                    self.assertIsNone(proc.poll(), read(workdir, "stderr"))
                    time.sleep(0.01)
                proc.send_signal(signal.SIGINT)
                self.assertEqual(finish(proc), 0, read(workdir, "stderr"))
        finally:
            finish(proc)
        err = read(workdir, "stderr").decode()
        self.assertIn("(stopped by SIGINT)", err)
        self.assertRegex(err, r"vboard: gdb: the debugger left \d+ bytes unread: it is let go")


if __name__ == "__main__":
    unittest.main()
