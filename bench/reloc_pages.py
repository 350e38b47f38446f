#!/usr/bin/env python3
# Pages of a position-independent program that its relative relocations write at load (each
# one a copy-on-write fault at every start): decodes .relr.dyn (packed) and
# R_*_RELATIVE entries of .rela.dyn/.rel.dyn. Prints the page count and,
# with -v, the symbols per page.
import subprocess, sys, struct
path = sys.argv[-1]
verbose = '-v' in sys.argv
sec = {}
for l in subprocess.run(['readelf', '-SW', path], capture_output=True, text=True).stdout.splitlines():
    if ']' in l and l.strip().startswith('['):
        f = l.split(']', 1)[1].split()
        if len(f) >= 5:
            try: sec[f[0]] = (int(f[2], 16), int(f[3], 16), int(f[4], 16))
            except ValueError: pass
data = open(path, 'rb').read()
is64 = data[4] == 2
w = 8 if is64 else 4
addrs = []
if '.relr.dyn' in sec:
    a, off, size = sec['.relr.dyn']
    where = 0
    for i in range(0, size, w):
        e = int.from_bytes(data[off + i:off + i + w], 'little')
        if e & 1 == 0:
            addrs.append(e); where = e + w
        else:
            b = e >> 1; k = 0
            while b:
                if b & 1: addrs.append(where + k * w)
                b >>= 1; k += 1
            where += (8 * w - 1) * w
for l in subprocess.run(['readelf', '-rW', path], capture_output=True, text=True).stdout.splitlines():
    if 'RELATIVE' in l:
        addrs.append(int(l.split()[0], 16))
pages = sorted(set(x // 4096 for x in addrs))
print(len(addrs), 'relative relocations on', len(pages), 'pages')
if verbose:
    syms = []
    for l in subprocess.run(['nm', '-SC', path], capture_output=True, text=True).stdout.splitlines():
        p = l.split(None, 3)
        if len(p) == 4:
            try: syms.append((int(p[0], 16), int(p[1], 16), p[3]))
            except ValueError: pass
    for pg in pages:
        names = {}
        for x in addrs:
            if x // 4096 == pg:
                for s, z, n in syms:
                    if s <= x < s + z: names[n] = names.get(n, 0) + 1; break
        print(hex(pg * 4096), ', '.join(f'{n}({c})' for n, c in sorted(names.items(), key=lambda t: -t[1])[:8]))
