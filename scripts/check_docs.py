#!/usr/bin/env python3
"""check_docs.py BIN_DIR: what README.md and docs/*.md tell a reader to run is there.

- every path of the tree they name in code (`scripts/test.sh`, `core/testing/ScratchFolder.h`)
  and every relative link exists, and the scripts they name can be run (shell scripts parse);
- every option they give one of our programs (in code that starts with the program, its path
  or scripts/play.sh, or in code that is an option alone) is one its --help lists;
- every option a program's --help lists is one it takes: `PROGRAM OPTION [VALUE] --help` exits 0
  (the programs read their options in order, so an option they did not know would fail first);
- every build kind given to scripts/build.sh is one it builds.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ["kestrel-player", "swfshot", "abcrun", "abcasm"]
# Commands that pass their arguments to a program.
FRONTS = {"scripts/play.sh": "kestrel-player"}
TREE = ("base", "bench", "cmake", "core", "docs", "gc", "host", "kestrel", "mediaengine", "modules", "scripts",
        "tools", "vm", ".ci")
# Options of other tools that the documents name on their own.
OTHER_OPTIONS = {"--gtest_filter", "--output-on-failure", "--test-dir", "--no-install-recommends"}
# A value for each placeholder the programs' help texts use, to try each option with.
SAMPLES = {
    "N": "1", "F": "{tmp}/f", "TEXT": "a=b", "S": "1", "SECONDS": "1", "FLAGS": "parse", "FPS": "24", "WxH": "10x10",
    "NAME": "x", "NS": "x", "PATH": "x.h", "OUT.abc": "{tmp}/o.abc", "OUT.swf": "{tmp}/o.swf", "OUT.d": "{tmp}/o.d",
    "X.cpp": "{tmp}/x.cpp", "X.h": "{tmp}/x.h",
}

failures = []


def fail(message):
    failures.append(message)


def documents():
    paths = [os.path.join(ROOT, "README.md")]
    docs = os.path.join(ROOT, "docs")
    if os.path.isdir(docs):
        paths += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    return paths


def code_of(text):
    """The code of a Markdown text: inline spans, and the lines of indented and fenced blocks."""
    code = []
    fenced = False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced or (line.startswith("    ") and not line.lstrip().startswith(("-", "*", "|"))):
            code.append(line.strip())
        else:
            code += re.findall(r"`([^`]+)`", line)
    return code


def help_options(program, bin_dir):
    """The options --help lists, each with the placeholder of its value (or None)."""
    path = os.path.join(bin_dir, program)
    try:
        run = subprocess.run([path, "--help"], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.TimeoutExpired) as e:
        fail(f"{program} --help: {e}")
        return {}
    if run.returncode != 0 or "usage" not in run.stdout.lower():
        fail(f"{program} --help exited {run.returncode} without a usage on standard output")
        return {}
    options = {}
    for m in re.finditer(r"(?<![\w-])(--?[a-zA-Z][\w-]*)(?:(=)|[ \t]+)?([^\s\]\[]*)", run.stdout):
        name, equals, after = m.group(1), m.group(2), m.group(3)
        value = after if (equals or re.fullmatch(r"[A-Z][A-Za-z0-9.]*|[\w.]+(\|[\w.\[\],]+)+", after or "")) else None
        options.setdefault(name, (equals, value))
    return options


def sample_for(placeholder, tmp):
    if "|" in placeholder:
        return placeholder.split("|")[0]
    if placeholder in SAMPLES:
        return SAMPLES[placeholder].format(tmp=tmp)
    return None


def check_options_are_taken(program, options, bin_dir):
    with tempfile.TemporaryDirectory() as tmp:
        for name, (equals, placeholder) in options.items():
            if name == "--help":
                continue
            args = [name]
            if placeholder:
                value = sample_for(placeholder, tmp)
                if value is None:
                    fail(f"{program} {name} {placeholder}: no sample value for {placeholder} (SAMPLES in {__file__})")
                    continue
                args = [name + "=" + value] if equals else [name, value]
            run = subprocess.run([os.path.join(bin_dir, program)] + args + ["--help"], capture_output=True, text=True,
                                 timeout=120, stdin=subprocess.DEVNULL, cwd=tmp)
            if run.returncode != 0:
                fail(f"{program} lists {name} in --help but '{' '.join(args)} --help' exits {run.returncode}: "
                     f"{run.stderr.strip()[:200]}")


def build_kinds():
    text = open(os.path.join(ROOT, "scripts", "build.sh")).read()
    return set(re.findall(r"^\s+(\w+)\)", text, re.M))


def planned_areas():
    # Areas the layer check places before their first file lands may be named before they exist.
    text = open(os.path.join(ROOT, "scripts", "check_layers.sh")).read()
    return {a.rstrip("/") for a in re.findall(r"[\w/]+", text) if "/" in a and not a.startswith("/")}


def check_paths(doc, code):
    planned = planned_areas()
    for span in code:
        for token in span.split():
            token = token.strip("'\",;:()")
            token = re.sub(r"\[.*$", "", token)
            if not token.startswith(tuple(t + "/" for t in TREE)) or re.search(r"[<>*{}]|NAME|\.\.\.", token):
                continue
            path = os.path.join(ROOT, token)
            if not os.path.exists(path):
                if token.rstrip("/") in planned:
                    continue
                fail(f"{doc}: names {token}, which does not exist")
            elif token.endswith((".sh", ".py")) and not os.access(path, os.X_OK):
                fail(f"{doc}: names {token}, which cannot be run")
            elif token.endswith(".sh") and subprocess.run(["bash", "-n", path], capture_output=True).returncode != 0:
                fail(f"{doc}: names {token}, which bash cannot read")


def check_links(name, doc, text):
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        path = os.path.normpath(os.path.join(os.path.dirname(doc), target.split("#")[0]))
        if not os.path.exists(path):
            fail(f"{name}: links to {target}, which does not exist")


def check_commands(doc, code, helps, kinds):
    known = set(OTHER_OPTIONS)
    for options in helps.values():
        known |= set(options)
    for span in code:
        words = span.split()
        if not words:
            continue
        program = None
        for at, word in enumerate(words):
            base = word.rstrip(",;:")
            if base in FRONTS:
                program = FRONTS[base]
            elif os.path.basename(base) in helps and (at == 0 or "/" in base):
                program = os.path.basename(base)
            else:
                continue
            rest = words[at + 1:]
            break
        if program:
            for option in re.findall(r"(?<![\w-])--[a-z][\w-]*", " ".join(rest)):
                if option not in helps[program]:
                    fail(f"{doc}: gives {program} {option}, which its --help does not list")
        elif words[0].startswith("--"):
            option = re.match(r"--[a-z][\w-]*", words[0])
            if option and option.group(0) not in known:
                fail(f"{doc}: names the option {option.group(0)}, which no program's --help lists")
        for kind in re.findall(r"scripts/build\.sh\s+([a-z]\w*)", span):
            if kind not in kinds:
                fail(f"{doc}: asks scripts/build.sh for '{kind}', which it does not build")


def main():
    if len(sys.argv) != 2:
        print("usage: check_docs.py BIN_DIR", file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    helps = {p: help_options(p, bin_dir) for p in PROGRAMS}
    for program, options in helps.items():
        check_options_are_taken(program, options, bin_dir)
    kinds = build_kinds()
    for doc in documents():
        text = open(doc).read()
        code = code_of(text)
        name = os.path.relpath(doc, ROOT)
        check_paths(name, code)
        check_links(name, doc, text)
        check_commands(name, code, helps, kinds)
    for f in failures:
        print("check_docs: " + f, file=sys.stderr)
    print(f"check_docs: {len(documents())} documents, {len(PROGRAMS)} programs, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
