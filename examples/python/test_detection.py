"""Auto-baud detection: the firmware measures the first low run on UART2's line and sets UART2
to the rate it implies. A first character whose low run is five bits (a start bit and four
zero data bits, then a one) works at any standard rate."""

import pytest

import vboard

STANDARD_RATES = [9600, 19200, 38400, 57600, 115200]
WORKING_FIRST_CHARACTERS = [b"0", b"P", b"p", b"\xf0"]
GREETING = rb"Orvel Labs auto-baud echo \n"


@pytest.mark.parametrize("first", WORKING_FIRST_CHARACTERS, ids=lambda c: f"0x{c[0]:02x}")
@pytest.mark.parametrize("baud", STANDARD_RATES)
def test_first_character_sets_the_rate_and_the_greeting_follows(board, baud, first):
    host = board.host(baud=baud)
    host.wait("10ms").send(first)

    # main hands the rate to UART_Init(UART2, &config): the record's first word.
    board.run_until(pc=board.symbol("UART_Init"), within="50ms")
    count = board.symbol("negative_pulse").read()
    rate = board.read_u32(board.reg(1))

    assert abs(count - 5 * 20e6 / baud) <= 1  # five bit times at 20 MHz
    assert rate == 100_000_000 // count
    host.expect(GREETING, within="600ms")
