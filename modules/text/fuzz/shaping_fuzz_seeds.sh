#!/usr/bin/env bash
# shaping_fuzz_seeds.sh FOLDER: writes the shaping fuzz target's seeds into FOLDER: paragraphs
# of the scripts the target's faces draw (UTF-16LE behind a line width byte), mixed scripts,
# marks without a base, joiners, tabs and breaks, a lone surrogate and an emoji pair.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import sys
corpus = sys.argv[1]
texts = [
    "office AVAVA fi ffl Wa. T\u0301e\u0308\u0323",
    "\u0627\u0644\u0639\u064e\u0631\u0628\u064a\u0651\u0629 \u0644\u0627 \u0661\u0662\u0663 abc \u0645\u0640\u0640\u0645",
    "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd (\u05d0) [b] 12.5%",
    "\u0915\u094d\u0937\u093f \u0930\u094d\u0915\u0947 \u0926\u094d\u0935\u093f\u200d\u094d \u0939\u093f\u0902\u0926\u0940",
    "\u0995\u09cb\u09b0\u09cd\u09ae \u0d15\u0d4d\u0d30\u0d46\u0d02 \u0d28\u0d4d\u0d2e",
    "\u0e01\u0e48\u0e33\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 \u1780\u17d2\u179a\u17c4\u1798 \u1000\u103c\u1031\u102c\u1004\u103a",
    "\u6f22\u5b57\u304b\u306a\u30ab\u30ca\u300c\u3042\u30c3\u30fc\u300d\u3001\u30fb\u3002\u3000\uff21\uff22",
    "\u0301\u064e\u094d\u17d2 \u200c\u200d\u2060\ufeff\t\u2028x\u2029\u00ad\u00a0\u2007",
    "a\ud800b\udc00c\ud83d\ude00\u0915\u0627\u05d0\u0e01\u6f22",
]
for n, t in enumerate(texts):
    for width in (2, 40, 255):
        data = bytes([width]) + t.encode("utf-16-le", "surrogatepass")
        open(f"{corpus}/seed{n}_{width}", "wb").write(data)
PY
