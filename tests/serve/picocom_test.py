"""picocom under tmux on vboard's pseudo-terminal, as a person uses it (docs/vboard.md): the
detection character typed, the banner shown, a word typed and echoed. tmux runs on a server of
its own (-L), killed at the end."""

import os
import shutil
import subprocess
import time
import unittest

from served_board import ServedBoard, scratch_dir


class PicocomUnderTmux(unittest.TestCase):
    def setUp(self):
        for tool in ("tmux", "picocom"):
            if shutil.which(tool) is None:
                self.fail(f"{tool} is not installed (scripts/ensure-packages installs it)")
        self.socket = f"vboard-test-{os.getpid()}"

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True,
                              text=True, timeout=10)

    def screen_shows(self, texts, timeout):
        deadline = time.monotonic() + timeout
        screen = ""
        while time.monotonic() < deadline:
            screen = self.tmux("capture-pane", "-p", "-t", "board").stdout
            if all(t in screen for t in texts):
                break
            time.sleep(0.05)
        return screen

    def test_banner_and_echo(self):
        workdir = scratch_dir(self)
        link = os.path.join(workdir, "board")
        board = ServedBoard(workdir, "--pty", link)
        try:
            started = self.tmux("new-session", "-d", "-s", "board", "-x", "100", "-y", "30",
                                f"picocom -b 38400 --imap lfcrlf {link}")
            self.assertEqual(started.returncode, 0, started.stderr)
            self.assertIn("Terminal ready", self.screen_shows(["Terminal ready"], 10))
            self.tmux("send-keys", "-t", "board", "0")
            screen = self.screen_shows(["Orvel Labs auto-baud echo"], 5)
            self.assertIn("ORVEL-DK42", screen)
            self.assertIn("Orvel Labs auto-baud echo", screen)
            self.tmux("send-keys", "-t", "board", "hello")
            screen = self.screen_shows(["hello"], 5)
            self.assertIn("hello", screen)
        finally:
            self.tmux("kill-server")
            board.stop()
            board.kill()
        self.assertIn("(stopped by SIGINT)", board.stderr())
        self.assertIn(b"hello", board.stdout())


if __name__ == "__main__":
    unittest.main()
