"""The live board's outputs, measured on the vboard program (run by scripts/bench).

Prints one line a figure, "name value...", for scripts/bench's table:
  long NAME WALL_S PEAK_MIB  36,000 s of heartbeat with nothing, --json, --events to a file
                             (the median wall time of 3 runs; the largest peak RSS)
  gdb START_MIB END_MIB SIM_S  a --gdb board with no debugger for 60 s of wall time: its RSS
                             after 2 s and at the end, and the simulated time it ran
  pipe MAX_MS MEDIAN_MS BYTES  `--realtime | reader`: how long after its simulated time each
                             byte reached the reader (wall clock from the process's start)
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def timed_run(args):
    """Wall seconds and peak RSS (MiB) of one run, its stdout thrown away. The peak is GNU
    time's: a child forked from this interpreter would count the interpreter's pages too."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"live_outputs: {' '.join(args)} failed")
    return wall, int(done.stderr.splitlines()[-1]) / 1024


def long_runs(vboard, firmware, folder):
    base = [vboard, "run", firmware, "--send", "0", "--run-for", "36000s"]
    events = os.path.join(folder, "events.jsonl")
    for name, extra in (("neither", []), ("json", ["--json"]), ("events", ["--events", events])):
        runs = [timed_run(base + extra) for _ in range(3)]
        walls = sorted(w for w, _ in runs)
        print("long", name, f"{walls[1]:.3f}", f"{max(m for _, m in runs):.1f}")


def unattended_gdb(vboard, firmware, seconds=60):
    child = subprocess.Popen([vboard, "run", firmware, "--send", "0", "--gdb", "0"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(2)
    start = rss_mib(child.pid)
    time.sleep(seconds - 2)
    end = rss_mib(child.pid)
    child.send_signal(signal.SIGINT)
    _, err = child.communicate(timeout=30)
    ran = err.rsplit("vboard: ran ", 1)[-1].split("s ", 1)[0]
    print("gdb", f"{start:.1f}", f"{end:.1f}", ran)


def pipe_latency(vboard, firmware, folder, seconds=5):
    events = os.path.join(folder, "paced.jsonl")
    started = time.monotonic()
    child = subprocess.Popen([vboard, "run", firmware, "--send", "0", "--run-for", f"{seconds}s",
                              "--realtime", "--events", events],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrivals = []  # the wall time each byte was read
    while True:
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        now = time.monotonic() - started
        arrivals.extend([now] * len(chunk))
    child.wait()
    with open(events) as f:
        times = [e["t"] / 1e12 for e in map(json.loads, f) if e["type"] == "rx"]
    if len(times) != len(arrivals):
        sys.exit("live_outputs: the pipe and the events differ")
    # Simulated time 0 is no earlier than the process's start: each lateness is an upper bound.
    late = sorted(a - t for a, t in zip(arrivals, times))
    print("pipe", f"{late[-1] * 1000:.1f}", f"{late[len(late) // 2] * 1000:.1f}", len(late))


def main():
    vboard, firmware = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        long_runs(vboard, firmware, folder)
        pipe_latency(vboard, firmware, folder)
    unattended_gdb(vboard, firmware)


if __name__ == "__main__":
    main()
