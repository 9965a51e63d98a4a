"""A socket client on vboard's TCP port (loopback): the same session as on a terminal at the
host's fixed rate; a second client is refused while the first goes on; a hang-up ends the run
with --exit-on-hangup."""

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


if __name__ == "__main__":
    unittest.main()
