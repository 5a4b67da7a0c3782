#!/usr/bin/env python3
"""compile_pairs.py BUILD [--every N --offset K --match RE --exclude RE] [--variant NAME=SPEC ...]
                   [--union] [--jobs 2] [--trace DIR] [--out results.json]
Compiles the selected compile commands of a ninja build once per variant, each command's variants
one after the other (so that they see the same load), with the compiler cache off, and prints the
compiler's CPU seconds (user + system) and object size per command and variant, then the sums.
A variant's SPEC is empty (the command as built), +FLAGS (added before -c), PATTERN|||REPLACEMENT
(regular-expression edits, several joined by ;;) or @DIR (the command that builds the same object
in another build folder, e.g. one of main). --union also compiles the objects only the other
folder has. --trace keeps each compile's -ftime-trace JSON and object in DIR."""
import argparse, json, os, re, subprocess, sys, tempfile, time, resource
from concurrent.futures import ThreadPoolExecutor

ap = argparse.ArgumentParser()
ap.add_argument('build')
ap.add_argument('--every', type=int, default=1)
ap.add_argument('--offset', type=int, default=0)
ap.add_argument('--match', default='')
ap.add_argument('--exclude', default='')
ap.add_argument('--variant', action='append', default=[])  # name=python-regex-sub "pat|||repl" or name=+flags
ap.add_argument('--jobs', type=int, default=2)
ap.add_argument('--trace', default='')
ap.add_argument('--out', default='')
ap.add_argument('--union', action='store_true')
a = ap.parse_args()

def commands(build):
  cmds = subprocess.run(['ninja', '-C', build, '-t', 'commands', 'all'], capture_output=True, text=True).stdout.splitlines()
  cc = []
  seen = set()
  for c in cmds:
    m = re.search(r' -c (\S+\.(?:cpp|c|cxx))$', c)
    if not m or ' -o ' not in c or c in seen:
        continue
    seen.add(c)
    c = re.sub(r'^\S*cmake -E env \S+ \S*ccache ', '', c)
    c = re.sub(r'^\S*ccache ', '', c)
    cc.append(c)
  return cc
cc = commands(a.build)
others = {}
for v in a.variant:
    if '=@' in v:
        d = v.split('=@', 1)[1]
        others[d] = {re.search(r' -o (\S+)', c).group(1): c for c in commands(d)}
cc.sort(key=lambda c: re.search(r' -o (\S+)', c).group(1))
if a.union:
    have = {re.search(r' -o (\S+)', c).group(1) for c in cc}
    for d, m in others.items():
        for o, c in m.items():
            if o not in have:
                cc.append('MISSING -o ' + o + ' -c x.cpp')
                have.add(o)
    cc.sort(key=lambda c: re.search(r' -o (\S+)', c).group(1))
sel = [c for i, c in enumerate(cc) if i % a.every == a.offset and (not a.match or re.search(a.match, c)) and (not a.exclude or not re.search(a.exclude, c))]
print(f'{len(cc)} compile commands, {len(sel)} selected', file=sys.stderr)
variants = []
for v in a.variant or ['base=']:
    name, _, expr = v.partition('=')
    variants.append((name, expr))

def apply(c, expr):
    if not expr:
        return c
    if expr.startswith('@'):
        o = re.search(r' -o (\S+)', c).group(1)
        return others[expr[1:]].get(o)
    if expr.startswith('+'):
        return c.replace(' -c ', ' ' + expr[1:] + ' -c ', 1)
    for part in expr.split(';;'):
        pat, _, repl = part.partition('|||')
        c = re.sub(pat, repl, c)
    return c

tmp = tempfile.mkdtemp(prefix='pairs')
def run(idx_c):
    idx, c = idx_c
    obj = re.search(r' -o (\S+)', c).group(1)
    res = {'obj': obj}
    order = variants if idx % 2 == 0 else variants[::-1]
    for name, expr in order:
        x = apply(c, expr)
        if x is not None and x.startswith('MISSING'):
            x = None
        cwd = a.build
        if expr.startswith('@'):
            cwd = expr[1:]
        if x is None:
            res[name] = (0.0, 0.0, 0, -1)
            continue
        out = f'{tmp}/{idx}_{name}.o'
        if a.trace:
            os.makedirs(a.trace, exist_ok=True)
            out = os.path.join(a.trace, f'{idx:03d}_{name}.o')
            x = x.replace(' -c ', ' -ftime-trace -ftime-trace-granularity=200 -c ', 1)
        x = re.sub(r' -o \S+', ' -o ' + out, x)
        x = re.sub(r' -MF \S+', ' -MF ' + out + '.d', x)
        env = dict(os.environ, CCACHE_DISABLE='1')
        t0 = time.time()
        p = subprocess.Popen(x, shell=True, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, st, ru = os.wait4(p.pid, 0)
        err = p.stderr.read().decode(errors='replace')
        wall = time.time() - t0
        cpu = ru.ru_utime + ru.ru_stime
        size = os.path.getsize(out) if os.path.exists(out) else -1
        res[name] = (cpu, wall, size, st)
        if st != 0:
            print(f'FAIL {name} {obj}: {err[:2000]}', file=sys.stderr)
        if not a.trace and os.path.exists(out):
            os.remove(out)
    return res

with ThreadPoolExecutor(a.jobs) as ex:
    results = []
    for r in ex.map(run, list(enumerate(sel))):
        results.append(r)
        print(r['obj'], ' '.join(f"{n}={r[n][0]:.2f}s/{r[n][2]//1024}K" + {0: '', -1: ' absent'}.get(r[n][3], ' FAILED')
                                 for n, _ in variants), flush=True)
tot = {n: sum(r[n][0] for r in results) for n, _ in variants}
print('TOTAL', ' '.join(f'{n}={tot[n]:.1f}' for n, _ in variants))
if a.out:
    json.dump(results, open(a.out, 'w'))
