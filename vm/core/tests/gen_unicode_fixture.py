#!/usr/bin/env python3
"""Writes fixtures/transcoding.txt from Python's own UTF-8 and UTF-16 codecs, the
independent oracle of the transcoding tests. Run once:
    python3 gen_unicode_fixture.py > fixtures/transcoding.txt

Lines:
  U8 <utf-8 bytes hex> <lenient utf-16 units hex or -> <strict utf-16 units hex or !>
  U16 <utf-16 units hex> <utf-8 bytes hex or ->
Units are 4 hex digits each; '-' is the empty text, '!' a strict failure.

The lenient decoding keeps a byte that does not start a well-formed sequence as
the unit of the same value and goes on with the next byte; three-byte encodings
of surrogates are accepted as those units (both modes). Unpaired surrogates are
encoded as U+FFFD.
"""
import codecs
import random


def lenient(err):
    data = err.object
    s = err.start
    # An encoded surrogate: ED A0-BF 80-BF.
    if data[s] == 0xED and s + 2 < len(data) and 0xA0 <= data[s + 1] <= 0xBF and 0x80 <= data[s + 2] <= 0xBF:
        return (bytes(data[s:s + 3]).decode('utf-8', 'surrogatepass'), s + 3)
    return (chr(data[s]), s + 1)


def fffd(err):
    return (b'\xef\xbf\xbd' * (err.end - err.start), err.end)


codecs.register_error('vm-lenient', lenient)
codecs.register_error('vm-fffd', fffd)


def units_hex(text):
    raw = text.encode('utf-16-le', 'surrogatepass')
    return ''.join('%04x' % int.from_bytes(raw[i:i + 2], 'little') for i in range(0, len(raw), 2)) or '-'


def decode_lenient(b):
    # Decode step by step so that a surrogate pair formed by two separately
    # decoded units is not merged: the VM works on code units.
    return b.decode('utf-8', 'vm-lenient')


def decode_strict(b):
    try:
        return units_hex(b.decode('utf-8', 'surrogatepass'))
    except UnicodeDecodeError:
        return '!'


rng = random.Random(20261217)
inputs = [b'', b'A', b'\x41\x80\x42', b'\xc3\xa9', b'\xf0\x9f\x98\x80', b'\xed\xa0\x80', b'\xed\xb0\x80',
          b'\xc0\x80', b'\xc1\xbf', b'\xe0\x80\x80', b'\xe0\x9f\xbf', b'\xf0\x80\x80\x80', b'\xf0\x8f\xbf\xbf',
          b'\xf4\x8f\xbf\xbf', b'\xf4\x90\x80\x80', b'\xf7\xbf\xbf\xbf', b'\xf8\x88\x80\x80', b'\xfc\x84\x80\x80\x80\x80',
          b'\xff', b'\xfe', b'\x41\xc3', b'\xe2\x82', b'\xf0\x9f\x98', b'\x80', b'\xbf\xbf', b'\xc3\x41',
          b'\xe2\x41\xac', b'\xef\xbf\xbd', b'\xef\xbb\xbf', b'\xdf\xbf', b'\xe0\xa0\x80', b'\xf0\x90\x80\x80',
          b'\x00\x41', b'\xed\xa0\x80\xed\xb0\x80', b'\xed\x9f\xbf']
alphabet = [b'a', b'\x7f', b'\xc3\xa9', b'\xe2\x82\xac', b'\xf0\x9f\x98\x80', b'\xed\xa0\x80', b'\x80', b'\xc0',
            b'\xe0', b'\xf0', b'\xf8', b'\xbf', b'\xf4\x90\x80\x80', b'\xc2', b'\xe2\x82', b'\x00']
for _ in range(600):
    n = rng.randint(1, 8)
    inputs.append(b''.join(rng.choice(alphabet) for _ in range(n)))
for _ in range(400):
    inputs.append(bytes(rng.randint(0, 255) for _ in range(rng.randint(1, 12))))

out = []
for b in inputs:
    out.append('U8 %s %s %s' % (b.hex() or '-', units_hex(decode_lenient(b)), decode_strict(b)))

unit_inputs = [[], [0x41], [0xD83D, 0xDE00], [0xD83D], [0xDE00], [0xDE00, 0xD83D], [0xD800, 0x41],
               [0x7F], [0x80], [0x7FF], [0x800], [0xFFFF], [0xFFFD], [0xDBFF, 0xDFFF], [0xD800, 0xD800, 0xDC00]]
pool = [0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0]
for _ in range(600):
    unit_inputs.append([rng.choice(pool) if rng.random() < 0.7 else rng.randint(0, 0xFFFF)
                        for _ in range(rng.randint(1, 8))])
for units in unit_inputs:
    raw = b''.join(u.to_bytes(2, 'little') for u in units)
    text = raw.decode('utf-16-le', 'surrogatepass')
    # Python's decoder pairs surrogates; lone ones stay and are encoded as U+FFFD.
    encoded = text.encode('utf-8', 'vm-fffd')
    out.append('U16 %s %s' % (''.join('%04x' % u for u in units) or '-', encoded.hex() or '-'))

print('\n'.join(out))
