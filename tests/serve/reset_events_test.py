"""A reset is the same whoever asks for it: with GDB holding the board at UART_Init, GDB's
`monitor reset` and SIGUSR1 to the vboard process give the same event stream (--events), but
for the reset's cause and the debugger's address."""

import json
import os
import re
import shutil
import subprocess
import time
import unittest

from served_board import FIRMWARE, VBOARD, scratch_dir


def text_of(path):
    with open(path) as f:
        return f.read()


def events_with_reset(workdir, reset_commands):
    """The events of a run that GDB stops at UART_Init twice, with `reset_commands` at the first
    stop; {PID} and {ERR} in them are vboard's process id and its stderr file."""
    events = os.path.join(workdir, "events.jsonl")
    err_path = os.path.join(workdir, "stderr")
    with open(err_path, "wb") as err:
        board = subprocess.Popen(
            [VBOARD, "run", FIRMWARE, "--gdb", "0", "--gdb-wait", "--send", "0", "--wait",
             "50ms", "--send", "0", "--events", events],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    try:
        deadline = time.monotonic() + 20
        while not (match := re.search(r"listening on (\S+?),", text_of(err_path))):
            assert time.monotonic() < deadline and board.poll() is None, text_of(err_path)
            time.sleep(0.01)
        commands = [f"target remote {match.group(1)}", "break UART_Init", "continue"]
        commands += [c.format(PID=board.pid, ERR=err_path) for c in reset_commands]
        commands += ["continue", "kill"]
        gdb = ["gdb-multiarch", "-q", "-batch", "-nx", FIRMWARE]
        for c in commands:
            gdb += ["-ex", c]
        out = subprocess.run(gdb, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=60).stdout
        assert out.count("Breakpoint 1, UART_Init") == 2, out
        assert board.wait(timeout=30) == 0, text_of(err_path)
    finally:
        if board.poll() is None:
            board.kill()
            board.wait()
    with open(events) as f:
        return [json.loads(line) for line in f], text_of(err_path)


@unittest.skipIf(shutil.which("gdb-multiarch") is None, "gdb-multiarch is not installed")
class ResetEvents(unittest.TestCase):
    def test_sigusr1_and_monitor_reset_give_the_same_events(self):
        by_gdb, _ = events_with_reset(scratch_dir(self), ["monitor reset"])
        by_signal, err = events_with_reset(scratch_dir(self), [
            "shell kill -USR1 {PID}",
            # Until vboard has done it: the target is halted, so it resets where it stands.
            "shell timeout 20 sh -c 'until grep -q \"board reset by SIGUSR1\" {ERR}; do "
            "sleep 0.01; done'",
        ])
        self.assertIn("vboard: board reset by SIGUSR1\n", err)

        def resets(events):
            return [(e["t"], e["cause"]) for e in events if e["type"] == "reset"]
        self.assertEqual([c for _, c in resets(by_gdb)], ["start", "gdb"])
        self.assertEqual([c for _, c in resets(by_signal)], ["start", "signal"])
        self.assertEqual(resets(by_gdb)[1][0], resets(by_signal)[1][0], "at the same time")

        def neutral(events):
            out = []
            for e in events:
                e = dict(e)
                if e["type"] == "reset":
                    e["cause"] = "asked"
                if e["type"] == "client":
                    e.pop("peer")
                out.append(e)
            return out
        self.assertEqual(neutral(by_gdb), neutral(by_signal))
        # The second `0` reached a board that had reset: GDB saw UART_Init called again.
        sent = [e["t"] for e in by_gdb if e["type"] == "tx"]
        self.assertEqual(len(sent), 2)
        self.assertLess(resets(by_gdb)[1][0], sent[1])


if __name__ == "__main__":
    unittest.main()
