#!/usr/bin/env python3
"""Writes modules/text/engine/UnicodeTables.cpp: the character property tables of the text
engine, as of Unicode 7.0.

Inputs:
  --ucd7  the npm package "unicode-7.0.0" (unpacked; `npm pack unicode-7.0.0@0.7.5`): exact
          Unicode 7.0 data for General_Category, Script, Line_Break, Word_Break, Bidi_Class,
          Bidi_Mirroring_Glyph, the paired-bracket types and the binary properties.
  --ucd   a current Unicode Character Database (Debian's unicode-data, /usr/share/unicode) for
          what the 7.0 package lacks: East_Asian_Width, Joining_Type, the bracket pairs,
          decompositions and case mappings. Only characters that DerivedAge puts at 7.0 or
          earlier are taken, and a mapping whose target is newer is dropped, so the tables keep
          to the 7.0 repertoire. East_Asian_Width W given to emoji from 9.0 on is turned back
          (N, or A in the enclosed alphanumerics).

Run: python3 tools/unicode_tables/make_unicode_tables.py --ucd7 DIR --ucd /usr/share/unicode
"""
import argparse
import json
import os
import subprocess
import sys

MAX = 0x110000

LINE_BREAK = ["OP", "CL", "QU", "GL", "NS", "EX", "SY", "IS", "PR", "PO", "NU", "AL", "ID", "IN",
              "HY", "BA", "BB", "B2", "ZW", "CM", "WJ", "H2", "H3", "JL", "JV", "JT", "CB", "BK",
              "CR", "LF", "NL", "SP", "CP", "HL", "RI", "AI", "SA", "SG", "XX", "CJ"]
LINE_BREAK_LONG = {
    "Alphabetic": "AL", "Ambiguous": "AI", "Break_After": "BA", "Break_Before": "BB",
    "Break_Both": "B2", "Break_Symbols": "SY", "Carriage_Return": "CR", "Close_Parenthesis": "CP",
    "Close_Punctuation": "CL", "Combining_Mark": "CM", "Complex_Context": "SA",
    "Conditional_Japanese_Starter": "CJ", "Contingent_Break": "CB", "Exclamation": "EX",
    "Glue": "GL", "H2": "H2", "H3": "H3", "Hebrew_Letter": "HL", "Hyphen": "HY",
    "Ideographic": "ID", "Infix_Numeric": "IS", "Inseparable": "IN", "JL": "JL", "JT": "JT",
    "JV": "JV", "Line_Feed": "LF", "Mandatory_Break": "BK", "Next_Line": "NL",
    "Nonstarter": "NS", "Numeric": "NU", "Open_Punctuation": "OP", "Postfix_Numeric": "PO",
    "Prefix_Numeric": "PR", "Quotation": "QU", "Regional_Indicator": "RI", "Space": "SP",
    "Surrogate": "SG", "Unknown": "XX", "Word_Joiner": "WJ", "ZWSpace": "ZW"}
WORD_BREAK = ["ExtendNumLet", "Format", "Katakana", "ALetter", "MidLetter", "MidNum", "Numeric",
              "Other", "CR", "LF", "Extend", "MidNumLet", "Newline", "Single_Quote",
              "Double_Quote", "Hebrew_Letter", "Regional_Indicator"]
BIDI = ["AL", "AN", "B", "BN", "CS", "EN", "ES", "ET", "L", "LRE", "LRO", "NSM", "ON", "PDF", "R",
        "RLE", "RLO", "S", "WS", "FSI", "LRI", "PDI", "RLI"]
BIDI_LONG = {
    "Arabic_Letter": "AL", "Arabic_Number": "AN", "Boundary_Neutral": "BN",
    "Common_Separator": "CS", "European_Number": "EN", "European_Separator": "ES",
    "European_Terminator": "ET", "First_Strong_Isolate": "FSI", "Left_To_Right": "L",
    "Left_To_Right_Embedding": "LRE", "Left_To_Right_Isolate": "LRI",
    "Left_To_Right_Override": "LRO", "Nonspacing_Mark": "NSM", "Other_Neutral": "ON",
    "Paragraph_Separator": "B", "Pop_Directional_Format": "PDF", "Pop_Directional_Isolate": "PDI",
    "Right_To_Left": "R", "Right_To_Left_Embedding": "RLE", "Right_To_Left_Isolate": "RLI",
    "Right_To_Left_Override": "RLO", "Segment_Separator": "S", "White_Space": "WS"}
EAW = ["A", "F", "H", "Na", "N", "W"]
JOINING = ["U", "C", "T", "D", "L", "R"]
SCRIPTS = {
    "Arab": 1, "Armn": 2, "Bali": 3, "Beng": 4, "Bopo": 5, "Brai": 6, "Bugi": 7, "Buhd": 8,
    "Cans": 9, "Cher": 10, "Cprt": 12, "Cyrl": 13, "Deva": 14, "Dsrt": 15, "Ethi": 16,
    "Geor": 17, "Glag": 18, "Goth": 19, "Grek": 20, "Gujr": 21, "Guru": 22, "Hang": 23,
    "Hani": 24, "Hano": 25, "Hebr": 26, "Hira": 27, "Ital": 29, "Kana": 30, "Khar": 31,
    "Khmr": 32, "Knda": 33, "Laoo": 34, "Latn": 35, "Limb": 36, "Linb": 37, "Mlym": 38,
    "Mong": 39, "Mymr": 40, "Nkoo": 41, "Ogam": 42, "Orya": 43, "Osma": 44, "Phag": 45,
    "Phnx": 46, "Runr": 47, "Shaw": 48, "Sinh": 49, "Sylo": 50, "Syrc": 51, "Tagb": 52,
    "Tale": 53, "Talu": 54, "Taml": 55, "Telu": 56, "Tfng": 57, "Tglg": 58, "Thaa": 59,
    "Thai": 60, "Tibt": 61, "Ugar": 62, "Xpeo": 63, "Xsux": 64, "Yiii": 65, "Copt": 66,
    "Cari": 67, "Cham": 68, "Kali": 69, "Lepc": 70, "Lyci": 71, "Lydi": 72, "Olck": 73,
    "Rjng": 74, "Saur": 75, "Sund": 76, "Vaii": 77, "Armi": 78, "Avst": 79, "Bamu": 80,
    "Batk": 81, "Brah": 82, "Egyp": 83, "Java": 84, "Kthi": 85, "Lisu": 86, "Mand": 87,
    "Merc": 88, "Mero": 89, "Mtei": 90, "Orkh": 91, "Phli": 92, "Plrd": 93, "Prti": 94,
    "Samr": 95, "Sarb": 96, "Shrd": 97, "Sora": 98, "Takr": 99, "Tavt": 100, "Lana": 101,
    "Cakm": 102, "Aghb": 103, "Bass": 104, "Dupl": 105, "Elba": 106, "Gran": 107, "Hmng": 108,
    "Khoj": 109, "Lina": 110, "Mahj": 111, "Mani": 112, "Mend": 113, "Modi": 114, "Mroo": 115,
    "Narb": 116, "Nbat": 117, "Palm": 118, "Pauc": 119, "Perm": 120, "Phlp": 121, "Sidd": 122,
    "Sind": 123, "Tirh": 124, "Wara": 125, "Zyyy": 254, "Zinh": 254}

VIRAMAS = [0x094D, 0x09CD, 0x0A4D, 0x0ACD, 0x0B4D, 0x0BCD, 0x0C4D, 0x0CCD, 0x0D4D, 0x0DCA,
           0x1039, 0x17D2, 0x10A3F]
CONSONANTS = [(0x0915, 0x0939), (0x0958, 0x0961), (0x097B, 0x097F), (0x0995, 0x09B9),
              (0x09CE, 0x09CE), (0x09DC, 0x09E1), (0x09F0, 0x09F1), (0x0A15, 0x0A39),
              (0x0A59, 0x0A5E), (0x0A95, 0x0AB9), (0x0AE0, 0x0AE1), (0x0B15, 0x0B39),
              (0x0B5C, 0x0B5F), (0x0B71, 0x0B71), (0x0B95, 0x0BB9), (0x0C15, 0x0C39),
              (0x0C60, 0x0C61), (0x0C95, 0x0CB9), (0x0CDE, 0x0CE1), (0x0D15, 0x0D39),
              (0x0D60, 0x0D61), (0x0D9A, 0x0DC6), (0x1000, 0x1020), (0x1050, 0x1055),
              (0x1780, 0x17A2), (0x1B13, 0x1B33), (0x1B45, 0x1B4B), (0x10A10, 0x10A33)]
# Spacing marks that Unicode 7.0's grapheme clusters do not treat as such (UAX #29 rev. 25).
NOT_SPACING_MARK = [(0x102B, 0x102C), (0x1038, 0x1038), (0x1062, 0x1064), (0x1067, 0x106D),
                    (0x1083, 0x1083), (0x1087, 0x108C), (0x108F, 0x108F), (0x109A, 0x109C),
                    (0x1A61, 0x1A61), (0x1A63, 0x1A64), (0xAA7B, 0xAA7B), (0xAA7D, 0xAA7D)]
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3
# The package also lists the one-letter groups of categories; only the categories themselves count.
GROUP_CATEGORIES = {"Cased_Letter", "Letter", "Mark", "Number", "Other", "Punctuation", "Separator",
                    "Symbol"}


def load_npm(ucd7, dirs):
    """Every value folder of the given property folders -> its code points."""
    script = """
const fs = require('fs'), path = require('path');
const root = process.argv[1], out = {};
for (const prop of process.argv.slice(2)) {
  out[prop] = {};
  for (const value of fs.readdirSync(path.join(root, prop))) {
    const file = path.join(root, prop, value, 'code-points.js');
    if (fs.existsSync(file)) out[prop][value] = require(file);
  }
}
out.mirror = Array.from(require(path.join(root, 'Bidi_Mirroring_Glyph', 'index.js')).entries())
  .map(([c, s]) => [c, s.codePointAt(0)]);
process.stdout.write(JSON.stringify(out));
"""
    text = subprocess.run(["node", "-e", script, os.path.abspath(ucd7)] + dirs,
                          check=True, capture_output=True, text=True).stdout
    return json.loads(text)


def ucd_lines(ucd, name):
    with open(os.path.join(ucd, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(field):
    if ".." in field:
        a, b = field.split("..")
        return int(a, 16), int(b, 16)
    return int(field, 16), int(field, 16)


def load_ages(ucd):
    age = [None] * MAX
    for fields in ucd_lines(ucd, "DerivedAge.txt"):
        a, b = code_range(fields[0])
        major, minor = (int(x) for x in fields[1].split("."))
        for c in range(a, b + 1):
            age[c] = (major, minor)
    return age


def in_seven(age, c):
    return age[c] is not None and age[c] <= (7, 0)


def range_table(values):
    """(start, value) entries where the value changes, then the closing 0x110000 entry."""
    entries = []
    previous = None
    for c in range(MAX):
        if c == 0 or values[c] != previous:
            entries.append((c, values[c]))
            previous = values[c]
    entries.append((MAX, 0))
    return entries


def windows(entries):
    def end(limit):
        return max(i for i, (start, _) in enumerate(entries) if start <= limit) + 1
    return end(128), end(256)


def build(args):
    npm = load_npm(args.ucd7, ["General_Category", "Script", "Line_Break", "Word_Break",
                               "Bidi_Class", "Binary_Property", "Bidi_Paired_Bracket_Type"])
    age = load_ages(args.ucd)

    gc = ["Unassigned"] * MAX
    for name, codes in npm["General_Category"].items():
        if name in GROUP_CATEGORIES:
            continue
        for c in codes:
            gc[c] = name
    binary = {name: set(codes) for name, codes in npm["Binary_Property"].items()}

    tables = {}

    # General_Category Mn.
    tables["NonspacingMark"] = (range_table([1 if g == "Nonspacing_Mark" else 0 for g in gc]), 26)

    # Grapheme_Cluster_Break as Unicode 7.0 derives it, with the Indic classes of the program.
    extend = binary["Grapheme_Extend"]
    ignorable = binary["Default_Ignorable_Code_Point"]
    not_spacing = set()
    for a, b in NOT_SPACING_MARK:
        not_spacing.update(range(a, b + 1))
    control_gc = {"Line_Separator", "Paragraph_Separator", "Control", "Surrogate", "Format"}
    grapheme = [0] * MAX
    for c in range(MAX):
        g = gc[c]
        if c == 0x0D:
            v = 1
        elif c == 0x0A:
            v = 2
        elif c not in (0x200C, 0x200D) and (g in control_gc or (g == "Unassigned" and c in ignorable)):
            v = 3
        elif c in extend:
            v = 4
        elif 0x1F1E6 <= c <= 0x1F1FF:
            v = 12
        elif (g == "Spacing_Mark" or c in (0x0E33, 0x0EB3)) and c not in not_spacing:
            v = 11
        else:
            v = 0
        grapheme[c] = v
    for a, b, v in [(0x1100, 0x115F, 5), (0xA960, 0xA97C, 5), (0x1160, 0x11A7, 6),
                    (0xD7B0, 0xD7C6, 6), (0x11A8, 0x11FF, 7), (0xD7CB, 0xD7FB, 7),
                    (HANGUL_FIRST, HANGUL_LAST, 8)]:
        for c in range(a, b + 1):
            grapheme[c] = v
    grapheme[0x1B44] = 13
    for c in VIRAMAS:
        grapheme[c] = 14
    for a, b in CONSONANTS:
        for c in range(a, b + 1):
            grapheme[c] = 15
    tables["Grapheme"] = (range_table(grapheme), 21)

    # Script: unlisted code points continue the range below them.
    long_to_code = {}
    for fields in ucd_lines(args.ucd, "PropertyValueAliases.txt"):
        if fields[0] == "sc":
            for alias in fields[2:]:
                long_to_code[alias] = fields[1]
    script = [None] * MAX
    for name, codes in npm["Script"].items():
        number = SCRIPTS[long_to_code[name]]
        for c in codes:
            script[c] = number
    last = 254
    for c in range(MAX):
        if script[c] is None:
            script[c] = last
        last = script[c]
    tables["Script"] = (range_table(script), 21)

    # Line_Break and Word_Break share one table; Hangul syllables are stored as H2 throughout.
    line = [LINE_BREAK.index("XX")] * MAX
    for name, codes in npm["Line_Break"].items():
        for c in codes:
            line[c] = LINE_BREAK.index(LINE_BREAK_LONG[name])
    for c in range(HANGUL_FIRST, HANGUL_LAST + 1):
        line[c] = LINE_BREAK.index("H2")
    word = [WORD_BREAK.index("Other")] * MAX
    for name, codes in npm["Word_Break"].items():
        for c in codes:
            word[c] = WORD_BREAK.index(name)
    tables["LineWord"] = (range_table([(line[c] << 5) | word[c] for c in range(MAX)]), 21)

    # Bidi_Class with the 7.0 defaults for unassigned code points.
    bidi = [BIDI.index("L")] * MAX
    for a, b, v in [(0x0590, 0x05FF, "R"), (0x07C0, 0x089F, "R"), (0xFB1D, 0xFB4F, "R"),
                    (0x10800, 0x10FFF, "R"), (0x1E800, 0x1EFFF, "R"), (0x0600, 0x07BF, "AL"),
                    (0x08A0, 0x08FF, "AL"), (0xFB50, 0xFDCF, "AL"), (0xFDF0, 0xFDFF, "AL"),
                    (0xFE70, 0xFEFF, "AL"), (0x1EE00, 0x1EEFF, "AL"), (0x20A0, 0x20CF, "ET")]:
        for c in range(a, b + 1):
            bidi[c] = BIDI.index(v)
    for c in binary["Noncharacter_Code_Point"] | (ignorable - set(
            c for c in range(MAX) if gc[c] != "Unassigned")):
        bidi[c] = BIDI.index("BN")
    for name, codes in npm["Bidi_Class"].items():
        for c in codes:
            bidi[c] = BIDI.index(BIDI_LONG[name])
    tables["Bidi"] = (range_table(bidi), 21)

    # East_Asian_Width.
    width = [EAW.index("N")] * MAX
    for a, b in [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD),
                 (0x30000, 0x3FFFD)]:
        for c in range(a, b + 1):
            width[c] = EAW.index("W")
    emoji_presentation = set()
    for fields in ucd_lines(args.ucd, "emoji/emoji-data.txt"):
        if fields[1] == "Emoji_Presentation":
            a, b = code_range(fields[0])
            emoji_presentation.update(range(a, b + 1))
    for fields in ucd_lines(args.ucd, "EastAsianWidth.txt"):
        a, b = code_range(fields[0])
        for c in range(a, b + 1):
            if not in_seven(age, c):
                continue
            v = fields[1]
            if v == "W" and c in emoji_presentation and not (
                    0x3000 <= c <= 0x33FF or 0x1F200 <= c <= 0x1F2FF):
                v = "A" if 0x1F100 <= c <= 0x1F1E5 else "N"
            width[c] = EAW.index(v)
    tables["Width"] = (range_table(width), 21)

    # Joining_Type: listed values, T for other marks and format characters, else U.
    joining = [JOINING.index("T") if gc[c] in ("Nonspacing_Mark", "Enclosing_Mark", "Format")
               else 0 for c in range(MAX)]
    for fields in ucd_lines(args.ucd, "ArabicShaping.txt"):
        c = int(fields[0], 16)
        if in_seven(age, c):
            joining[c] = JOINING.index(fields[2])
    tables["Joining"] = (range_table(joining), 21)

    tables["WhiteSpace"] = (range_table([1 if c in binary["White_Space"] else 0
                                         for c in range(MAX)]), 21)
    selectors = binary["Variation_Selector"]
    tables["Ignorable"] = (range_table([2 if c in selectors else (1 if c in ignorable else 0)
                                        for c in range(MAX)]), 21)

    # Paired brackets, numbered by opening bracket; U+3008/U+3009 share U+2329/U+232A's ids.
    opens = set(npm["Bidi_Paired_Bracket_Type"]["Open"])
    closes = set(npm["Bidi_Paired_Bracket_Type"]["Close"])
    pairs = {}
    for fields in ucd_lines(args.ucd, "BidiBrackets.txt"):
        c, partner = int(fields[0], 16), int(fields[1], 16)
        if in_seven(age, c) and fields[2] == "o":
            assert c in opens and partner in closes, hex(c)
            pairs[c] = partner
    assert len(pairs) * 2 == len(opens) + len(closes)
    brackets = {}
    next_id = 2
    for c in sorted(pairs):
        if c == 0x3008:
            continue
        brackets[c], brackets[pairs[c]] = next_id, next_id + 1
        next_id += 2
    brackets[0x3008], brackets[0x3009] = brackets[0x2329], brackets[0x232A]
    bracket_entries = [(c, brackets[c]) for c in sorted(brackets)] + [(MAX, 0)]

    # Mirroring: pairs c, c + 1 in the short list, the others both ways in the long list.
    mirror = dict(npm["mirror"])
    adjacent = sorted(c for c, m in mirror.items() if m == c + 1 and mirror.get(m) == c)
    covered = set(adjacent) | set(c + 1 for c in adjacent)
    others = sorted((c, m) for c, m in mirror.items() if c not in covered)
    assert all(c <= 0xFFFF and m <= 0xFFFF for c, m in others)

    composition = build_composition(args.ucd, age)
    case = build_case(args.ucd, age)
    return tables, bracket_entries, adjacent, others, composition, case


def build_composition(ucd, age):
    """The inverse of the canonical decompositions of BMP characters, both as given and fully
    expanded, so that partly composed text composes too."""
    decomposition = {}
    for fields in ucd_lines(ucd, "UnicodeData.txt"):
        c = int(fields[0], 16)
        if fields[5] and not fields[5].startswith("<") and in_seven(age, c):
            decomposition[c] = [int(x, 16) for x in fields[5].split()]

    def expand(c):
        if c not in decomposition:
            return [c]
        return [x for part in decomposition[c] for x in expand(part)]

    sequences = {}
    for c in sorted(decomposition):
        if len(decomposition[c]) < 2 or c > 0xFFFF:
            continue
        for sequence in (tuple(expand(c)), tuple(decomposition[c])):
            if all(x <= 0xFFFF for x in sequence):
                sequences.setdefault(sequence, c)  # the lowest code point wins a shared sequence

    # A trie of dicts; a key maps to [composite or None, children].
    root = [None, {}]
    for sequence, c in sequences.items():
        node = root
        for x in sequence:
            node = node[1].setdefault(x, [None, {}])
        node[0] = c

    words = []

    def emit(node):
        children = []
        for code in sorted(node[1]):
            child = node[1][code]
            if child[1] or child[0] >= 0x8000:
                children.append((code << 16) | 0x8000 | emit(child))
            else:
                children.append((code << 16) | child[0])
        index = len(words)
        composite = 0xFFFF if node[0] is None else node[0]
        words.append((len(children) << 16) | composite)
        words.extend(children)
        assert index < 0x8000
        return index

    root_index = emit(root)
    return words, root_index, len(root[1])


def build_case(ucd, age):
    upper, lower, title = {}, {}, {}
    for fields in ucd_lines(ucd, "UnicodeData.txt"):
        c = int(fields[0], 16)
        if not in_seven(age, c):
            continue
        for field, target in ((12, upper), (13, lower), (14, title)):
            if fields[field]:
                m = int(fields[field], 16)
                if in_seven(age, m):
                    target[c] = [m]
    full = {"upper": dict(upper), "lower": dict(lower), "title": dict(title)}
    for fields in ucd_lines(ucd, "SpecialCasing.txt"):
        c = int(fields[0], 16)
        if len(fields) > 5 and fields[4] or not in_seven(age, c):
            continue
        for index, name in ((1, "lower"), (2, "title"), (3, "upper")):
            full[name][c] = [int(x, 16) for x in fields[index].split()]
    for name in full:
        for c in list(full[name]):
            if full[name][c] == [c]:
                del full[name][c]

    def mapped(name, c):
        return full[name].get(c, [c])

    # Codes whose mapping has more than one code point, or that the caller's flags change.
    special_codes = sorted(set(c for name in ("upper", "lower", "title") for c, m in full[name].items()
                               if len(m) > 1) | {0x0049, 0x0069, 0x0130})
    alternatives = {0x0049: (1, {"lower": [0x0131]}), 0x0069: (1, {"upper": [0x0130]}),
                    0x0130: (1, {"lower": [0x0069]}), 0x00DF: (2, {"upper": [0x1E9E]})}
    pool = []
    specials = []

    def special_word(c, override, condition):
        parts = []
        for name in ("upper", "title", "lower"):
            m = override.get(name, mapped(name, c))
            parts.append([] if m == [c] else m)
        index = len(pool)
        for part in parts:
            assert len(part) <= 3 and all(x <= 0xFFFF for x in part)
            pool.extend(part)
        return (index | (len(parts[0]) << 26) | (len(parts[1]) << 24) | (len(parts[2]) << 22)
                | (condition << 28))

    special_index = {}
    for c in special_codes:
        special_index[c] = len(specials)
        first = special_word(c, {}, 0)
        condition, override = alternatives.get(c, (0, None))
        specials.append(first)
        specials.append(special_word(c, override, condition) if override else first)
    assert len(specials) < 256

    deltas = []

    def delta_index(d):
        if d not in deltas:
            deltas.append(d)
        return deltas.index(d)

    def fits(kind, param, start, c):
        u, l = mapped("upper", c), mapped("lower", c)
        if len(u) != 1 or len(l) != 1:
            return False
        u, l = u[0], l[0]
        if kind == 0:
            return u == c and l == c
        if kind == 1:
            return (u, l) == ((c - 1, c) if c % 2 else (c, c + 1))
        if kind == 2:
            return (u, l) == ((c, c + 1) if c % 2 else (c - 1, c))
        if kind == 3:
            n = (c - start) % 3
            return (u, l) == (c - n, c + 2 - n)
        if kind == 4:
            return l == c and u == c - deltas[param]
        if kind == 5:
            return u == c and l == c + deltas[param]
        return False

    def candidates(c):
        u, l = mapped("upper", c)[0], mapped("lower", c)[0]
        if u == c and l == c:
            return [(0, 0)]
        result = []
        if (u, l) == ((c - 1, c) if c % 2 else (c, c + 1)):
            result.append((1, 0))
        if (u, l) == ((c, c + 1) if c % 2 else (c - 1, c)):
            result.append((2, 0))
        if u != c and l != c and l - u == 2:
            result.append((3, 0))
        if l == c and u != c:
            result.append((4, delta_index(c - u)))
        if u == c and l != c:
            result.append((5, delta_index(l - c)))
        assert result, hex(c)
        return result

    entries = []
    current = None
    for c in range(MAX):
        if c in special_index:
            entries.append((c, 6, special_index[c]))
            current = None
            continue
        if current and current[1] != 6 and fits(current[1], current[2], current[0], c):
            continue
        options = candidates(c)
        if c == 0x01C5 or c == 0x01C8 or c == 0x01CB or c == 0x01F2:
            options = [(3, 0)]
        kind, param = options[0]
        if kind == 3:
            start = c - 1 if mapped("upper", c)[0] == c - 1 else c
            if entries and entries[-1][0] == start:
                entries.pop()
            entries.append((start, 3, 0))
            current = (start, 3, 0)
            continue
        current = (c, kind, param)
        entries.append(current)
    words = [(kind << 29) | (param << 21) | start for start, kind, param in entries]
    words.append(MAX)
    assert len(deltas) <= 256
    return words, deltas, specials, pool


def emit_table(out, name, entries, shift):
    w1, w2 = windows(entries)
    out.append(f"// {len(entries)} entries; codes 0-127 in [0, {w1}), 128-255 in [{w1 - 1}, {w2}).")
    out.append(f"extern const uint32_t k{name}Table[] = {{")
    words = [(value << shift) | start if start < MAX else MAX for start, value in entries]
    for i in range(0, len(words), 8):
        out.append("    " + ", ".join(f"0x{w:08X}" for w in words[i:i + 8]) + ",")
    out.append("};")
    out.append(f"extern const RangeTableInfo k{name} = {{k{name}Table, {w1}, {w2}, {len(entries)}}};")
    out.append("")


def emit_array(out, ctype, name, values, width=8, fmt="0x{:08X}"):
    out.append(f"extern const {ctype} {name}[] = {{")
    for i in range(0, len(values), width):
        out.append("    " + ", ".join(fmt.format(v) for v in values[i:i + width]) + ",")
    out.append("};")
    out.append(f"extern const int32_t {name}Count = {len(values)};")
    out.append("")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ucd7", required=True)
    parser.add_argument("--ucd", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "..", "modules",
                                                      "text", "engine", "UnicodeTables.cpp"))
    args = parser.parse_args()
    tables, brackets, adjacent, others, composition, case = build(args)
    out = ["// Generated by tools/unicode_tables/make_unicode_tables.py from the Unicode 7.0 character",
           "// database; do not edit.",
           '#include "modules/text/engine/UnicodeTables.h"', "",
           "namespace fontengine::unicode_data {", ""]
    for name, (entries, shift) in tables.items():
        emit_table(out, name, entries, shift)
    emit_array(out, "uint32_t", "kBracketTable", [(v << 21) | c if c < MAX else MAX for c, v in brackets])
    emit_array(out, "uint16_t", "kMirrorAdjacent", adjacent, 12, "0x{:04X}")
    emit_array(out, "uint32_t", "kMirrorOthers", [(m << 16) | c for c, m in others])
    words, root_index, root_children = composition
    out.append(f"// The root node: {root_children} children.")
    out.append(f"extern const int32_t kCompositionRoot = {root_index};")
    emit_array(out, "uint32_t", "kCompositionTrie", words)
    case_words, deltas, specials, pool = case
    w1 = max(i for i, w in enumerate(case_words) if (w & 0x1FFFFF) <= 128) + 1
    w2 = max(i for i, w in enumerate(case_words) if (w & 0x1FFFFF) <= 256) + 1
    out.append(f"extern const RangeTableInfo kCase = {{kCaseTableWords, {w1}, {w2}, {len(case_words)}}};")
    emit_array(out, "uint32_t", "kCaseTableWords", case_words)
    emit_array(out, "int32_t", "kCaseDelta", deltas, 8, "{}")
    emit_array(out, "uint32_t", "kCaseSpecial", specials)
    emit_array(out, "uint16_t", "kCasePool", pool, 12, "0x{:04X}")
    out.append("}  // namespace fontengine::unicode_data")
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    sizes = {name: len(entries) for name, (entries, _) in tables.items()}
    print(sizes, "brackets", len(brackets), "mirror", len(adjacent), len(others) * 1,
          "trie", len(words), "root", root_index, root_children, "case", len(case_words),
          "deltas", len(deltas), "specials", len(specials), file=sys.stderr)


if __name__ == "__main__":
    main()
