#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_core into corpus/: real exchanges as the
transducer (or the simulator) answers them, in the input layout described at
the top of fuzz_core.cpp. Run it again after that layout changes."""
import os

RAW, CR, LF, CRLF = 0, 1, 2, 3
READ, WRITE, TEMPERATURE, RESET, INPUT_ZERO, INPUT_GAIN, CJ_ZERO, CJ_GAIN, OUTPUT = range(9)


def reply(payload, framing=CR):
    data = payload.encode('latin-1')
    assert len(data) < 64
    return bytes([framing << 6 | len(data)]) + data


def raw(data):
    return reply(data, RAW)


def head(operation, comma=False, output_type=0):
    return bytes([operation, int(comma) | output_type << 1])


def reading(text):
    if text is None:
        return bytes([255])  # declined: the default is taken
    data = text.encode('latin-1')
    return bytes([len(data)]) + data


def fraction(value):
    n = round(value * 65535)
    return bytes([n >> 8, n & 255])


ACK = reply('')
seeds = {
    'read-k-defaults': head(READ) + b''.join(
        reply(p) for p in ['00', '0', '1', '1', '-200', '1350', '0']),
    'read-comma-separator': head(READ, comma=True) + b''.join(
        reply(p) for p in ['12', '-1.5', '0.25', '2', '550.5', '1700', '2']),
    'read-lf-line-end': head(READ) + b''.join(
        reply(p, LF) for p in ['28', '0.125', '0.5', '0', '0', '1300', '1']),
    'read-cr-lf-line-end': head(READ) + b''.join(
        reply(p, CRLF) for p in ['00', '0', '1', '1', '-200', '1350', '0']),
    'read-refused': head(READ) + reply('00') + raw('?\r'),
    'read-garbage': head(READ) + raw('!x?#garbage\r'),
    'read-long-reply': head(READ) + raw('!' + '0123456789' * 4 + '\r'),
    'read-code-beyond-table': head(READ) + reply('29'),
    # Found by fuzzing: a fraction finite as read but infinite as a percent.
    'read-break-level-overflows': head(READ) + b''.join(
        reply(p, LF) for p in ['28', '0.125', '0.89e307']),
    'read-compensation-3': head(READ) + b''.join(
        reply(p) for p in ['05', '1.5e0', '1.2', '3', '+0', '600', '3']),
    'write': head(WRITE) + bytes([0x12]) + fraction(0.5) + fraction(25 / 120)
        + fraction(0.9) + fraction(0.3) + bytes([1, 2]) + ACK * 7,
    'write-lost-after-range': head(WRITE, comma=True) + bytes([40]) + fraction(0.25)
        + fraction(1) + fraction(1) + fraction(0) + bytes([2, 0]) + ACK * 4,
    'temperature': head(TEMPERATURE) + reply('23.4') + reply('21.7'),
    'temperature-silent': head(TEMPERATURE),
    'reset-00': head(RESET) + ACK + reply('00'),
    'input-zero-00': head(INPUT_ZERO) + ACK + reply('00'),
    'input-gain-refused': head(INPUT_GAIN) + ACK + reply('01'),
    'cold-junction-zero-00': head(CJ_ZERO) + ACK + reply('00'),
    'cold-junction-gain-silent-result': head(CJ_GAIN) + ACK,
    'output-5ma': head(OUTPUT, output_type=1) + reading('0.3') + reading('4.1') + ACK * 5,
    'output-declined-20ma': head(OUTPUT, output_type=2) + reading(None) + reading(None) + ACK * 5,
    'output-comma-10v': head(OUTPUT, comma=True) + reading('0,02') + reading('9,97') + ACK * 5,
    'output-bad-reading': head(OUTPUT) + reading('x') + reading(None) + ACK * 2,
    'output-b-refused-three-times': head(OUTPUT, output_type=1) + reading('0.3')
        + reading('4.1') + ACK * 4 + raw('?\r') * 3,
    # Readings so close that the coefficient would not fit "$C": refused.
    'output-readings-too-close': head(OUTPUT, output_type=2) + reading('1e-99')
        + reading('2e-99') + ACK * 2,
    'output-silent': head(OUTPUT) + reading(None) + reading(None) + ACK,
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
