"""python_speed: the Python module's figures, run by scripts/bench (`make bench`), never by the
tests. Each line: a name, then figures, separated by spaces.

    python_speed.py FIRMWARE.elf FIRMWARE_SPEED

  table        the parametrised detection table (examples/python/test_detection.py: 5 rates x
               4 first characters, each to the greeting) in one pytest process: the best of
               three whole-process wall seconds, and pytest's own seconds for the tests
  heartbeat    Board.run_until(60 s) of the heartbeat from power-on (the first character at
               10 ms): the best of three wall seconds, and firmware_speed's own figure for the
               same scenario in C++
  threads      15 boards of 2 s of steady echo at 115200 Bd (firmware_speed's echo115200: bytes
               back to back from 20 ms after the first character) run one after the other and
               in 15 threads: wall seconds of each, and how many times as fast the threads are
               (the GIL is released while a board runs)
"""

import os
import re
import subprocess
import sys
import threading
import time

import vboard

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "examples", "python")
SECONDS = 60


def best_of_three(run):
    return min(run() for _ in range(3))


def table(firmware):
    tests = []

    def run():
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                               os.path.join(EXAMPLES, "test_detection.py"), "--firmware",
                               firmware], capture_output=True, text=True, timeout=120)
        wall = time.perf_counter() - start
        if done.returncode != 0 or "20 passed" not in done.stdout:
            sys.exit(f"python_speed: the table failed:\n{done.stdout[-2000:]}")
        tests.append(float(re.search(r"20 passed in ([0-9.]+)s", done.stdout).group(1)))
        return wall

    wall = best_of_three(run)
    return wall, min(tests)


def heartbeat_board(firmware):
    board = vboard.Board(firmware, baud=115200)
    board.host().wait("10ms").send(b"0")
    return board


def heartbeat(firmware, firmware_speed):
    def run():
        with heartbeat_board(firmware) as board:
            start = time.perf_counter()
            board.run_until(SECONDS)
            return time.perf_counter() - start

    wall = best_of_three(run)
    line = subprocess.run([firmware_speed, firmware, str(SECONDS), "heartbeat"],
                          capture_output=True, text=True, check=True, timeout=300).stdout.split()
    return wall, float(line[2])


def threads(firmware):
    boards, seconds, baud = 15, 2, 115200

    def one():
        with vboard.Board(firmware, baud=baud) as board:
            host = board.host()
            host.wait("10ms").send(b"0").wait("20ms")
            host.send(bytes(ord("a") + k % 26 for k in range(seconds * baud // 10)))
            board.run_until(seconds)

    start = time.perf_counter()
    for _ in range(boards):
        one()
    alone = time.perf_counter() - start
    pool = [threading.Thread(target=one) for _ in range(boards)]
    start = time.perf_counter()
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    together = time.perf_counter() - start
    return alone, together, alone / together


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: python_speed.py FIRMWARE.elf FIRMWARE_SPEED")
    firmware, firmware_speed = sys.argv[1:]
    print("table %.3f %.3f" % table(firmware))
    print("heartbeat %.6f %.6f" % heartbeat(firmware, firmware_speed))
    print("threads %.3f %.3f %.1f" % threads(firmware))


if __name__ == "__main__":
    main()
