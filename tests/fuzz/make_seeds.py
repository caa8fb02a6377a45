#!/usr/bin/env python3
"""Writes the seed corpora: corpus/core for fuzz_core, real exchanges as the
transducer (or the simulator) answers them in the input layout described at
the top of fuzz_core.cpp; corpus/settings and corpus/profile for
fuzz_settings and fuzz_profile, settings files and profiles as the programs
write them and people edit them. Run it again after a layout changes."""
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
    # Codes that are no digit of their own: not understood.
    'read-compensation-garbled': head(READ) + b''.join(
        reply(p) for p in ['00', '0', '1', '4']),
    'read-output-garbled': head(READ) + b''.join(
        reply(p) for p in ['00', '0', '1', '1', '-100.55', '1000.555', '255']),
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

settings = {
    'window': b'[ComPort]\r\nPort=COM5\r\nBaudRate=19200\r\nParity=even\r\n\r\n'
              b'[Ports]\r\nCOM5=/dev/ttyUSB0\r\n\r\n[Exchange]\r\nFast=1\r\nQuietGap=5\r\n'
              b'\r\n[Profiles]\r\nFolder=/home/engineer/profiles\r\n',
    'bom-comments-lf': b'\xef\xbb\xbf; by hand\n# too\n[comport]\n  port = com2 \n',
    'custom-line': b'[ComPort]\nPort=COM1\nBaudRate=Custom\nCustomBaudRate=0x2580\n'
                   b'StopBits=1.5\nDataBits=7\nFlowControl=Hardware\r',
    'empty-ports-entry': b'[Ports]\nCOM3=\n[ComPort]\nPort=COM3',
    # What an outside test wrote: a NUL in the device name.
    'nul-device': b'[ComPort]\nPort=COM17\n[Ports]\nCOM17=/dev/\x00pts/1\n',
    'nul-port': b'[ComPort]\nPort=/dev/\x00pts/1\n',
    'device-port': b'[ComPort]\nPort=/dev/ttyUSB0\n[Ports]\nCOM1=\n',
    'two-sections': b'[ComPort]\nBaudRate=9601\n[Other]\nPort=x\n[COMPORT]\nPort=COM4\n',
    'empty': b'',
}

PROFILE = '''{
    "format": "vilan8-configuration", "version": 1,
    "sensor": "%s", "range": "%s", "rangeCode": %s,
    "workingMin": %s, "workingMax": %s, "breakLevel": %s,
    "coldJunctionCorrection": %s, "compensation": "%s",
    "coldJunctionSensor": "%s", "output": "%s"
}
'''
profiles = {
    'factory': PROFILE % ('TXA (K)', '-200 +1350', 0, -200, 1350, 100, 0, 'on', 'internal',
                          '0-10V'),
    'bench': PROFILE % ('T\\u0416\\u041a (J)', '-100 +760', 23, -50, 700, 110, -1.5, 'on',
                        'external', '0-5mA'),
    # Values as a transducer reports them, more decimals than the window shows.
    'reported-decimals': PROFILE % ('TXA (K)', '-200 +1350', 0, -100.55, 1000.555, 25.5,
                                    1.2345, 'off', 'internal', '0-20mA'),
    'cyrillic-sensor': PROFILE % ('\u0422\u0425\u0410 (K)', ' -200  +1350', 0, -200, 1350,
                                  100, 0, 'on', 'internal', '0-10V'),
    # Found by fuzzing: a range code beyond any int.
    'range-code-beyond-int': PROFILE % ('TXA (K)', '-200 +1350', '1e31', -200, 1350, 100, 0,
                                        'on', 'internal', '0-10V'),
    'missing-key': b'{"format": "vilan8-configuration", "version": 1}',
    'not-json': b'{"format": ',
}

here = os.path.dirname(os.path.abspath(__file__))
for corpus, files in (('core', seeds), ('settings', settings), ('profile', profiles)):
    folder = os.path.join(here, 'corpus', corpus)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data if isinstance(data, bytes) else data.encode('utf-8'))
