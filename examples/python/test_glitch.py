"""A glitch on the line while the firmware waits for its first character: the firmware takes
the first low run it sees, whatever made it."""

import pytest

import vboard

GREETING = rb"Orvel Labs auto-baud echo \n"


def test_a_glitch_before_the_first_character_is_measured_as_the_low_run(board):
    host = board.host(baud=115200)
    host.glitch(at="5ms", width="10us")
    host.wait("10ms").send(b"0")

    board.run_until(pc=board.symbol("UART_Init"), within="50ms")
    assert board.symbol("negative_pulse").read() == 200  # 10 us at 20 MHz
    assert board.read_u32(board.reg(1)) == 500_000  # the rate of a 2 us bit

    with pytest.raises(vboard.ExpectTimeout):  # the greeting at 500 kBd is garbage at 115200
        host.expect(GREETING, within="600ms")


@pytest.mark.parametrize("at_us", [10, 20, 30])
def test_a_glitch_inside_the_first_low_run_changes_nothing(board, at_us):
    host = board.host(baud=115200)
    host.wait("10ms").send(b"0")  # low from 10 ms for five bits, 43.4 us
    host.glitch(at=f"{10_000 + at_us}us", width="2us")

    board.run_until(pc=board.symbol("UART_Init"), within="50ms")
    assert board.symbol("negative_pulse").read() == 868
    host.expect(GREETING, within="600ms")
