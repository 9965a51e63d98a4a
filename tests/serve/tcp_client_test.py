"""A socket client on vboard's TCP port (loopback): the same session as on a terminal at the
host's fixed rate; a second client is refused while the first goes on; a hang-up ends the run
with --exit-on-hangup; a client that sends far more than the line carries is taken as the line
drains, its writes left waiting, with the board's memory bounded."""

import time
import unittest

from served_board import CREDIT, HEARTBEAT, ServedBoard, connect, read_until, reader, scratch_dir


class TcpClient(unittest.TestCase):
    def test_session_and_a_second_client_refused(self):
        board = ServedBoard(scratch_dir(self), "--tcp", "0", "--baud", "38400")
        try:
            self.assertRegex(board.where, r"^127\.0\.0\.1:\d+$", "loopback by default")
            first = connect(board.where)
            first.sendall(b"0")
            got = read_until(reader(first), [CREDIT + HEARTBEAT], 1.0)
            self.assertIn(CREDIT + HEARTBEAT, got)

            second = connect(board.where)
            second.settimeout(5)
            refusal = b""
            while chunk := second.recv(4096):
                refusal += chunk
            self.assertEqual(refusal, b"vboard: the serial line already has a client\r\n")
            second.close()

            first.sendall(b"still here\r")
            self.assertIn(b"still here\r", read_until(reader(first), [b"still here\r"], 1.0))
            # Gone while the host is still sending its bytes: the board runs on, and the next
            # client has the line.
            first.sendall(b"bye\r")
            first.close()
            third = connect(board.where)
            third.sendall(b"again\r")
            self.assertIn(b"again\r", read_until(reader(third), [b"again\r"], 2.0))
            third.close()
            self.assertEqual(board.stop(), 0, board.stderr())
        finally:
            board.kill()
        err = board.stderr()
        self.assertIn("refused a second client from 127.0.0.1:", err)
        self.assertIn("(stopped by SIGINT)", err)
        self.assertIn(b"still here\rbye\r", board.stdout())

    def test_hang_up_ends_the_run_with_exit_on_hangup(self):
        board = ServedBoard(scratch_dir(self), "--tcp", "127.0.0.1:0", "--exit-on-hangup")
        try:
            client = connect(board.where)
            client.sendall(b"0")
            self.assertIn(HEARTBEAT, read_until(reader(client), [HEARTBEAT], 1.0))
            client.close()
            self.assertEqual(board.wait(), 0, board.stderr())
        finally:
            board.kill()
        self.assertIn("(the client hung up)", board.stderr())

    def test_a_flood_from_the_client_waits_for_the_line(self):
        # 64 MiB at once: the line takes 11.5 kB a second; what it has not taken stays with the
        # client's socket, whose writes wait once the kernel's buffers are full.
        board = ServedBoard(scratch_dir(self), "--tcp", "0")
        try:
            client = connect(board.where)
            client.setblocking(False)
            flood, sent = b"0" + b"x" * (64 << 20), 0
            deadline = time.monotonic() + 2.0
            while time.monotonic() < deadline and sent < len(flood):
                try:
                    sent += client.send(flood[sent:sent + (1 << 20)])
                except BlockingIOError:
                    time.sleep(0.01)
            self.assertLess(sent, 32 << 20)
            with open(f"/proc/{board.proc.pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            self.assertLess(rss, 64 << 10)  # KiB
            client.close()
            self.assertEqual(board.stop(), 0, board.stderr())
        finally:
            board.kill()


if __name__ == "__main__":
    unittest.main()
