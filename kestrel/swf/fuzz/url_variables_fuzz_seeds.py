#!/usr/bin/env python3
# url_variables_fuzz_seeds.py FOLDER: writes the URL-variable fuzz target's seeds into FOLDER:
# forms encoded by Python's urllib (UTF-8 and Latin-1, with quote_plus and quote), the same
# text with each byte-order mark, and hand-written odd forms, each behind the mode byte; and
# inputs the fuzzer found, as they were.
import os
import sys
from urllib.parse import quote, urlencode

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
pairs = [("name", "K\u00e9strel player"), ("a b", "1+1=2&3"), ("empty", ""), ("\u65e5\u672c", "\u8a9e"),
         ("emoji", "\U0001F600"), ("x", "%zz")]
texts = [
    urlencode(pairs),
    urlencode(pairs, quote_via=quote),
    urlencode([(k, v) for k, v in pairs if all(ord(c) < 256 for c in k + v)], encoding="latin-1"),
    "a=1&b=x%20y+z&=skip&c&d=%3De&&",
    "&&&=&==&%=%2&%%41=%C3%A9%E9%FF%00end",
    "onLoad=done&total=3&item0=alpha&item1=beta&item2=gamma\r\n",
]
blobs = []
for t in texts:
    blobs.append(t.encode("utf-8"))
    blobs.append(b"\xef\xbb\xbf" + t.encode("utf-8"))
    blobs.append(t.encode("utf-16"))  # with its byte-order mark
    blobs.append(b"\xfe\xff" + t.encode("utf-16-be"))
# Inputs the fuzzer found, kept as they were (mode byte included).
found = [
    # An escaped NUL in a name of code-page text ("useCodepage=true" in the text).
    b"\x00&\xff\xff\x0fye#&+e=K%C3%A9stuseCodepagertrue&a%21B`1%\x043D2#\x84\xda\xb6+,&T&%00En\x96",
]
for i, b in enumerate(blobs):
    with open(os.path.join(folder, "seed%d" % i), "wb") as f:
        f.write(bytes([i % 8]) + b)
for i, b in enumerate(found):
    with open(os.path.join(folder, "found%d" % i), "wb") as f:
        f.write(b)
