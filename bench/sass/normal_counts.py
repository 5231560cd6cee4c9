#!/usr/bin/env python3
"""The normals' machine code: compiles bench/sass/normals_probe.cu and curand_normal4_probe.cu for
each architecture and prints,
per kernel, its instructions (the whole listing less NOPs and the closing self-branch), those per
four normals, those up to its first EXIT (nvcc places the cold paths, such as a long argument
reduction, after it), its FP64 instructions and its stack frame.

  normal_counts.py [--nvcc NVCC] [--cuobjdump CUOBJDUMP] [--arch 80 --arch 89] [--out DIR]

Run from the checkout (it includes include/); cuobjdump comes from the toolkit or from the
registry's nvidia-cuda-cuobjdump (scripts/lib.sh need_cuobjdump puts it under build/).
"""
import argparse
import os
import re
import subprocess
import sys

KERNELS = [('library randnf (Philox)', 'normals_probe', 'library_normal4', 4),
           ('curand_normal4', 'curand_normal4_probe', 'curand_normal4_kernel', 4),
           ('library randn (Philox)', 'normals_probe', 'library_normal2_double', 2)]
# FP64 instructions: the D* arithmetic and comparisons and the conversions to or from doubles.
FP64 = re.compile(r'^(DADD|DMUL|DFMA|DSETP|DMNMX|DRCP|DMUFU|F2F\.F64|F2F\.F32\.F64|I2F\.F64|F2I\.F64|F2I\.[A-Z0-9.]*F64|'
                  r'I2F\.[A-Z0-9.]*F64|DSET)\b')


def kernel_listing(sass, name):
    code, inside = [], False
    for line in sass.splitlines():
        if 'Function :' in line:
            inside = name in line
            continue
        m = re.match(r'\s*/\*([0-9a-f]{4,})\*/\s+(.*?)\s*;', line)
        if inside and m:
            text = re.sub(r'^@!?U?P[T0-9]+\s+', '', m.group(2))
            code.append(text)
    while code and (code[-1].startswith('NOP') or re.match(r'BRA\b', code[-1])):
        code.pop()
    return [c for c in code if not c.startswith('NOP')]


def stack_frames(resources):
    frames, name = {}, None
    for line in resources.splitlines():
        m = re.search(r'Function (\S+):', line)
        if m:
            name = m.group(1)
        m = re.search(r'STACK:(\d+)', line)
        if m and name:
            frames[name] = int(m.group(1))
    return frames


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--nvcc', default='nvcc')
    ap.add_argument('--cuobjdump', default='cuobjdump')
    ap.add_argument('--arch', action='append', default=None)
    ap.add_argument('--out', default='build/normal_sass')
    args = ap.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    os.makedirs(args.out, exist_ok=True)
    print('| arch | kernel | instructions | per 4 normals | up to the first EXIT | FP64 | stack frame (bytes) |')
    print('|---|---|---|---|---|---|---|')
    for arch in args.arch or ['80', '89']:
        listings = {}
        for probe in sorted({k[1] for k in KERNELS}):
            cubin = os.path.join(args.out, '%s%s.cubin' % (probe, arch))
            subprocess.run([args.nvcc, '-O3', '-std=c++17', '-arch=sm_' + arch, '-cubin', '-DQORCU_BACKEND_CUDA',
                            '-I', os.path.join(root, 'include'), os.path.join(root, 'bench/sass', probe + '.cu'),
                            '-o', cubin], check=True)
            sass = subprocess.run([args.cuobjdump, '-sass', cubin], check=True, capture_output=True, text=True).stdout
            open(os.path.join(args.out, '%s%s.sass' % (probe, arch)), 'w').write(sass)
            resources = subprocess.run([args.cuobjdump, '-res-usage', cubin], check=True, capture_output=True,
                                       text=True).stdout
            listings[probe] = (sass, stack_frames(resources))
        for label, probe, name, normals in KERNELS:
            sass, frames = listings[probe]
            code = kernel_listing(sass, name)
            if not code:
                sys.exit('no kernel %s for sm_%s' % (name, arch))
            fp64 = sum(1 for c in code if FP64.match(c))
            main_path = next((i + 1 for i, c in enumerate(code) if c.startswith('EXIT')), len(code))
            frame = next((v for k, v in frames.items() if name in k), 0)
            print('| sm_%s | %s | %d | %.0f | %d | %d | %d |' % (arch, label, len(code), len(code) * 4 / normals,
                                                                 main_path, fp64, frame))


if __name__ == '__main__':
    main()
