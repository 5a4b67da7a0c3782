#!/usr/bin/env bash
# globalization_fuzz_seeds.sh FOLDER: writes the locale services' fuzz seeds into FOLDER: for
# each mode, a few locale names with a text (UTF-16LE) that the mode reads, and the inputs that
# once crashed.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import sys
corpus = sys.argv[1]
names = ["en-US", "de-DE", "fr_FR@collation=phonebook", "ja-JP", "ar-EG", "hi-IN", "zh-Hant-TW", "i-default", "x"]
texts = {
    0: [""],
    1: [""],
    2: ["EEEE, d MMMM yyyy 'at' h:mm a", "GGGG yyyyyyy ''x", "Q 'unclosed"],
    3: ["-1,234.567", "(12 345,6)", "\u0661\u0662\u066b\u0663", "1e5 x"],
    4: ["$1,234.50", "-12,00 \u20ac", "USD 3", "(\u00a5 5)"],
    5: ["Apple\u0000apple", "file10file9", "\uff21\uff22AB", "\u00e9e"],
    6: ["Stra\u00dfe \u0130stanbul", "\u03a3\u03a3 i\u0307", "\ud801\udc00"],
}
# (mode, setting, locale name, text): dates in medium styles (the pattern is refused) for names
# that once handed ICU a locale it cannot parse.
found = [
    (2, 0x4A, b"no,ucznr/zoneinfo/p/zon", "x"),
    (2, 0x4A, b"ff-RATION=pho\xff\xf6\xf6\xd6\xf6\xf2", "x"),
    (2, 0x4A, b"fr-FR@calendar=gregorian;abcdefghijklmnopqrstuvwxy=c", "x"),
]
n = 0
def write(mode, setting, name, text):
    global n
    data = bytes([mode, setting]) + name + b"\0" + text.encode("utf-16-le", "surrogatepass")
    open(f"{corpus}/seed{n}", "wb").write(data)
    n += 1
for mode, ts in texts.items():
    for i, name in enumerate(names):
        write(mode, (i * 37) & 0xFF, name.encode(), ts[i % len(ts)])
for mode, setting, name, text in found:
    write(mode, setting, name, text)
PY
