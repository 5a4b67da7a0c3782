#!/usr/bin/env python3
"""Splits URLs with urllib.parse for the URL tests.

Input: a file of hex-encoded lines, each "split <url>" or "dots <path>".
Output: one line per input of tab-separated hex fields.
  split: scheme netloc path query fragment username password hostname port
         (absent values as "-", a port urllib refuses as "!")
  dots:  the path of urljoin("http://h/", path), i.e. RFC 3986 dot removal
"""
import sys
from urllib.parse import urlsplit, urljoin


def h(v):
    if v is None:
        return "-"
    return v.encode("utf-8", "surrogateescape").hex() or "."


def main():
    with open(sys.argv[1], "rb") as f:
        lines = f.read().split(b"\n")
    out = []
    for line in lines:
        if not line:
            continue
        kind, _, arg = line.partition(b" ")
        text = bytes.fromhex(arg.decode()).decode("utf-8", "surrogateescape")
        if kind == b"split":
            s = urlsplit(text)
            try:
                port = s.port
                port = "-" if port is None else h(str(port))
            except ValueError:
                port = "!"
            out.append("\t".join([h(s.scheme), h(s.netloc), h(s.path), h(s.query), h(s.fragment),
                                  h(s.username), h(s.password), h(s.hostname), port]))
        else:
            out.append(h(urlsplit(urljoin("http://h/", text)).path))
    sys.stdout.write("\n".join(out) + "\n")


main()
