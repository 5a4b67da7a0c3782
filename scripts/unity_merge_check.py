#!/usr/bin/env python3
"""unity_merge_check.py SMALL LARGE [TARGET-RE]
Before doubling the unity group size: SMALL and LARGE are two sanitizer build folders of the same
sources, LARGE configured with twice the sources per unity file. For every target whose groups
halve (group g of LARGE = groups g and g + n/2 of SMALL) it prints
  - the file-local names (anonymous namespace, static) that both halves define: same-signature ones
    fail to compile, the others may silently overload one another;
  - each function whose code refers to other symbols in the merged object than in its half: a call
    that now reaches another file's helper instead of a header's function, or the reverse.
Calls between file-local functions of one object carry no relocation, hence the first list.
Inline and template code that merely moved between objects shows up too; read the list."""
import collections, glob, os, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

small, large = sys.argv[1], sys.argv[2]
only = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
noise = re.compile(r'^(\.|__cxx_global_var_init|_GLOBAL__|asan\.|__tls|__odr_asan|___asan|__sancov|sancov\.|'
                   r'GCC_except|__gthread|constinit|__unnamed|_mm_|__clang_call_terminate|typeinfo|vtable)')
runtime = re.compile(r'^(\.|__asan|__ubsan|__sancov|___asan|__odr_asan|asan\.|__sanitizer|_GLOBAL_OFFSET_TABLE_|'
                     r'__cxa_|__gxx_personality|_Unwind_Resume|__stack_chk|__tls_get_addr|__dso_handle|__clang_call_terminate)')
lambda_no = re.compile(r'\d+\$_\d+')  # a lambda's number is per translation unit


def local_names(obj):
    names = collections.defaultdict(set)
    out = subprocess.run(['nm', '--defined-only', '-C', obj], capture_output=True, text=True).stdout
    for line in out.splitlines():
        part = line.split(' ', 2)
        if len(part) < 3 or part[1] not in 'tdbr' or noise.match(part[2]) or 'string literal' in part[2]:
            continue
        keys = set(re.findall(r'\(anonymous namespace\)::(\w+)', part[2]))
        if not keys and not part[2].startswith(('std::', '__gnu_cxx', 'decltype', 'void std', 'bool std')):
            keys = {re.sub(r'\(.*$', '', part[2]).split('::')[-1]}
        for k in keys:
            names[k].add(part[2])
    return names


def references(obj):
    refs, fn = collections.defaultdict(set), None
    out = subprocess.run(['objdump', '-dr', '--no-show-raw-insn', obj], capture_output=True, text=True).stdout
    for line in out.splitlines():
        head = re.match(r'^[0-9a-f]+ <(.+)>:$', line)
        if head:
            fn = lambda_no.sub('$_', head.group(1))
            continue
        rel = re.search(r'\sR_X86_64_\w+\s+(\S+)$', line)
        if rel and fn:
            sym = lambda_no.sub('$_', re.sub(r'[+-]0x[0-9a-f]+$', '', rel.group(1)))
            if not runtime.match(sym):
                refs[fn].add(sym)
    return refs


def groups(build):
    found = collections.defaultdict(list)
    for f in glob.glob(build + '/**/Unity/unity_u*_cxx.cxx', recursive=True):
        found[os.path.relpath(f.split('/Unity/')[0], build)].append(f)
    return found


pool = ThreadPoolExecutor(6)
a, b = groups(small), groups(large)
for target in sorted(a):
    if target not in b or len(b[target]) >= len(a[target]) or (only and not only.search(target)):
        continue
    half = len(a[target]) // 2
    for g in range(half):
        objs = [f'{large}/{target}/Unity/unity_u{g}_cxx.cxx.o'] + \
               [f'{small}/{target}/Unity/unity_u{k}_cxx.cxx.o' for k in (g, g + half)]
        merged, *parts = pool.map(references, objs)
        left, right = pool.map(local_names, objs[1:])
        print(f'== {target} u{g}')
        for name in sorted(set(left) & set(right)):
            print(f'  local in both halves: {name}: {sorted(left[name])[0]} | {sorted(right[name])[0]}')
        for part in parts:
            for fn, rs in part.items():
                if fn in merged and merged[fn] != rs:
                    print(f'  refers elsewhere: {fn}: merged only {sorted(merged[fn] - rs)[:4]}, '
                          f'apart only {sorted(rs - merged[fn])[:4]}')
