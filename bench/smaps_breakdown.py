#!/usr/bin/env python3
"""Resident memory by kind of mapping, one column per program (see idle_memory.sh).
   smaps_breakdown.py bare-peak-kib  program smaps status  [program smaps status ...]"""
import os
import re
import sys


def kind(name):
    base = os.path.basename(name)
    if name == '[heap]':
        return 'heap'
    if name in ('[stack]', '[vvar]', '[vdso]', '[vsyscall]'):
        return 'stack and kernel'
    if not name:
        return 'anonymous (allocator arenas, thread stacks)'
    if 'memfd' in name or 'SYSV' in name or name.startswith('/dev/shm') or 'shm' in base:
        return 'window buffers (shared memory)'
    if '/fonts/' in name or base.endswith(('.ttf', '.otf', '.ttc', '.pcf.gz')):
        return 'fonts: ' + base
    if base.startswith('libQt6') or '/qt6/plugins/' in name:
        return 'Qt libraries and plugins'
    if base.startswith('libqscintilla'):
        return 'QScintilla'
    if base.startswith('libcrypto') or base.startswith('libssl'):
        return 'libcrypto/libssl'
    if base.startswith('libcmark'):
        return 'cmark-gfm'
    if base.startswith('libicu'):
        return 'ICU'
    if base.startswith('corvane'):
        return 'the program (' + base + ')'
    if '.cache/fontconfig' in name or name.endswith('cache-9'):
        return 'fontconfig cache'
    if base.endswith('.so') or '.so.' in base:
        return 'other libraries'
    return 'other files'


def parse(path):
    sizes = {}
    name = None
    for line in open(path):
        head = re.match(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$', line)
        if head:
            name = head.group(1).strip()
            continue
        if line.startswith('Rss:'):
            k = kind(name)
            sizes[k] = sizes.get(k, 0) + int(line.split()[1])
    return sizes


def main():
    bare = int(sys.argv[1])
    rest = sys.argv[2:]
    cols = []
    for i in range(0, len(rest), 3):
        program, smaps, status = rest[i:i + 3]
        st = dict(l.split(':', 1) for l in open(status))
        cols.append((program, parse(smaps), int(st['VmHWM'].split()[0]), int(st['VmRSS'].split()[0])))
    kinds = sorted({k for c in cols for k in c[1]}, key=lambda k: -max(c[1].get(k, 0) for c in cols))
    width = max(len(k) for k in kinds) + 2
    mib = lambda kib: '%8.1f' % (kib / 1024)
    print('resident memory of the idle signed-in program (MiB)')
    for n, c in enumerate(cols, 1):
        print('  [%d] %s' % (n, c[0]))
    print(' ' * width + ''.join('%8s' % ('[%d]' % n) for n in range(1, len(cols) + 1)))
    for k in kinds:
        if max(c[1].get(k, 0) for c in cols) < 100:
            continue
        print(k.ljust(width) + ''.join(mib(c[1].get(k, 0)) for c in cols))
    print('total resident'.ljust(width) + ''.join(mib(c[3]) for c in cols))
    print('peak resident'.ljust(width) + ''.join(mib(c[2]) for c in cols))
    print('bare window peak %.1f MiB; peak ratio %s' % (bare / 1024, ', '.join('[%d] %.2f' % (n, c[2] / bare) for n, c in enumerate(cols, 1))))


main()
