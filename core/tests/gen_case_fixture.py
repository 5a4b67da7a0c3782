#!/usr/bin/env python3
"""Writes fixtures/case_mapping.txt: Python's str.upper() and str.lower() of every
BMP code unit that either changes, as the independent oracle of the case-mapping
tests. Run once: python3 gen_case_fixture.py > fixtures/case_mapping.txt

Lines: <unit hex> <upper hex> <lower hex>; '*' where the mapping expands to more
than one code point, '=' where the unit maps to itself.
"""
import unicodedata

print('# Unicode %s' % unicodedata.unidata_version)
for c in range(0x10000):
    if 0xD800 <= c <= 0xDFFF:
        continue
    ch = chr(c)
    u, l = ch.upper(), ch.lower()
    if u == ch and l == ch:
        continue

    def show(m):
        if len(m) != 1:
            return '*'
        return '=' if m == ch else '%04x' % ord(m)
    print('%04x %s %s' % (c, show(u), show(l)))
