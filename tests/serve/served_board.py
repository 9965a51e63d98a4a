"""A vboard run with a client port, as the serve tests start it: the program is given by the
environment (VBOARD, FIRMWARE), stdout and stderr go to files, and the run is ended by a signal
or by itself, always within a bound."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

VBOARD = os.environ["VBOARD"]
FIRMWARE = os.environ["FIRMWARE"]

# What the firmware prints once locked on: the banner and credit lines (the echo of the garbage
# the detection character left in UART2 may fall inside the banner), then at once and every
# 500 ms the identification line.
CREDIT = b"Orvel Labs auto-baud echo \n"
HEARTBEAT = b"ORVEL-DK42 " + CREDIT


def scratch_dir(test):
    """A directory of the test's own, removed when the test ends."""
    path = tempfile.mkdtemp(prefix="vboard-serve-")
    test.addCleanup(shutil.rmtree, path, True)
    return path


class ServedBoard:
    """`vboard run FIRMWARE ARGS...`, up to the line that says where the serial line is; its
    stdout and stderr are files in `workdir`."""

    def __init__(self, workdir, *args, start_timeout=20.0):
        self.dir = workdir
        self.out_path = os.path.join(self.dir, "stdout")
        self.err_path = os.path.join(self.dir, "stderr")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([VBOARD, "run", FIRMWARE, *args],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.where = None
        deadline = time.monotonic() + start_timeout
        while self.where is None:
            match = re.search(r"vboard: serial line on (\S+)( \S+)?", self.stderr())
            if match:
                self.where = match.group(2).strip() if match.group(1) == "tcp" else match.group(1)
                self.started = time.monotonic()
                break
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.kill()
                raise AssertionError("vboard did not open its port: " + self.stderr())
            time.sleep(0.001)

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stop(self, sig=signal.SIGINT, timeout=20.0):
        """Sends `sig` and waits; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=20.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("vboard did not end: " + self.stderr())

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def simulated_seconds(self):
        """The simulated time of the summary line."""
        match = re.search(r"vboard: ran (\d+\.\d+)s", self.stderr())
        assert match, self.stderr()
        return float(match.group(1))


# A socket client of the board's TCP port (loopback), and a non-blocking read of what it got.
def connect(where):
    host, port = where.rsplit(":", 1)
    client = socket.create_connection((host, int(port)), timeout=5)
    client.settimeout(0.02)
    return client


def reader(client):
    def read():
        try:
            return client.recv(4096)
        except socket.timeout:
            return b""
    return read


def read_until(read, wanted, timeout):
    """Calls read() (a chunk, possibly empty) until every byte string in `wanted` has come or
    `timeout` seconds have passed; returns what came."""
    got = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not all(w in got for w in wanted):
        got += read()
    return got


# gdb-multiarch in batch mode on the image, connected to a stub on this port, running the
# commands in order; what it printed, both streams.
def gdb_batch(port, *commands, timeout=60):
    argv = ["gdb-multiarch", "-q", "-batch", "-nx", FIRMWARE, "-ex",
            "target remote 127.0.0.1:%d" % port]
    for c in commands:
        argv += ["-ex", c]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    return done.stdout + done.stderr


def run_vboard(*args, timeout=60.0):
    """A whole run of vboard to its end: (status, stdout, stderr)."""
    r = subprocess.run([VBOARD, "run", FIRMWARE, *args], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")
