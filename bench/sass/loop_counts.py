#!/usr/bin/env python3
"""Counts the instructions of the loops in one kernel's machine code (cuobjdump -sass output).

  loop_counts.py FILE.sass KERNEL              every loop of KERNEL (a backward branch closes
                                               one): its span, its instructions, its global loads
  loop_counts.py FILE.sass KERNEL --walk HEAD [--take ADDR,...]
                                               the instructions one pass of the loop at HEAD runs:
                                               from HEAD, falling through every conditional branch
                                               but those listed in --take, following the others,
                                               until a branch back to HEAD

KERNEL is a regular expression matched against the mangled name; addresses are hexadecimal as the listing prints them.
"""
import argparse
import re
import sys

LOADS = {'LDG.128': r'LDG\.E\.128', 'LDG.64': r'LDG\.E\.64', 'LDG.32': r'LDG\.E(\.CONSTANT)? ', 'FADD': r'\bFADD\b',
         'DADD': r'\bDADD\b', 'IADD3': r'\bIADD3\b'}


def kernel_code(path, name):
    code, inside = [], False
    for line in open(path):
        if 'Function :' in line:
            inside = re.search(name, line) is not None
            continue
        m = re.match(r'\s*/\*([0-9a-f]{4,})\*/\s+(.*?)\s*;', line)
        if inside and m:
            code.append((int(m.group(1), 16), m.group(2)))
    if not code:
        sys.exit('no kernel matching ' + name)
    return code


def branch(text):
    """The target of a branch and whether it is conditional: a guard (@P0 BRA), a second predicate
    (BRA P3, 0x...) or a condition on the warp (BRA.CONV ~URZ, BRA.DIV UR4); (None, False) for
    any other instruction."""
    m = re.search(r'\bBRA(\.CONV|\.DIV)?\s+([~!]?U?[PR][0-9A-Z]+, )?0x([0-9a-f]+)', text)
    if m is None:
        return None, False
    return int(m.group(3), 16), text.startswith('@') or m.group(1) is not None or m.group(2) is not None


def branch_target(text):
    return branch(text)[0]


def summary(texts):
    return ', '.join('%s %d' % (k, sum(1 for t in texts if re.search(p, t))) for k, p in LOADS.items())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('sass')
    ap.add_argument('kernel')
    ap.add_argument('--walk', type=lambda a: int(a, 16))
    ap.add_argument('--take', default='')
    args = ap.parse_args()
    code = kernel_code(args.sass, args.kernel)
    index = {a: i for i, (a, _) in enumerate(code)}
    if args.walk is None:
        for i, (a, t) in enumerate(code):
            target = branch_target(t)
            if target is not None and target <= a:
                body = [x for _, x in code[index[target]:i + 1]]
                print('loop %#06x-%#06x: %d instructions; %s' % (target, a, len(body), summary(body)))
        return
    take = {int(a, 16) for a in args.take.split(',') if a}
    i, ran = index[args.walk], []
    while True:
        a, t = code[i]
        ran.append(t)
        target, conditional = branch(t)
        if target == args.walk:
            break
        if target is not None and (not conditional or a in take):
            i = index[target]
        else:
            i += 1
    print('one pass from %#06x: %d instructions; %s' % (args.walk, len(ran), summary(ran)))


if __name__ == '__main__':
    main()
