"""qorculib3.Philox.random(2**24, numpy.float32) beside the C++ fill it runs (hbuff_philox_randf
called through the extension without the Python layer, into the touched buffer and into a fresh
one, and bench_philox's own figure when its program is given) and numpy's Philox generator into a
buffer, in one run: medians of the repetitions, taken in turn so that the machine's load falls on
all alike, and their ratios. A new array's pages are mapped by the first writes to them, which
is the fill here: that is the difference between a draw into a new array and one into `out`.

    python bench/python_philox.py [--repetitions R] [--cxx build/host/bench/bench_philox]
"""

import argparse
import re
import statistics
import subprocess
import time

import numpy as np

import qorculib3
from qorculib3 import _core

N = 1 << 24
SEED = 1234


def cxx_median(program):
    """bench_philox's median real time of hbuff_philox_randf over 2^24 floats, in seconds (its summary line)."""
    run = subprocess.run([program, "--benchmark_filter=^BM_hbuff_philox_randf/", "--benchmark_repetitions=9"],
                         check=True, capture_output=True, text=True)
    match = re.search(r"^  hbuff_philox_randf +([0-9.]+) ms$", run.stdout, re.MULTILINE)
    if not match:
        raise RuntimeError("bench_philox printed no summary line for hbuff_philox_randf")
    return float(match.group(1)) * 1e-3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=21)
    parser.add_argument("--cxx", help="the bench_philox program, for its own figure")
    args = parser.parse_args()

    buf = np.ones(N, np.float32)  # touched: every page mapped before the first run
    stream = qorculib3.Philox(SEED)
    numpy_generator = np.random.Generator(np.random.Philox(SEED))
    cases = {
        "qorculib3 random(2**24, float32)": lambda: stream.random(N, np.float32),
        "qorculib3 random(out=buf, dtype=float32)": lambda: stream.random(out=buf, dtype=np.float32),
        "hbuff_philox_randf through the extension": lambda: _core.fill("randf", buf, SEED, 0),
        "numpy.empty(2**24, float32), then that fill": lambda: _core.fill("randf", np.empty(N, np.float32), SEED, 0),
        "numpy Generator(Philox()).random(out=buf, dtype=float32)":
            lambda: numpy_generator.random(out=buf, dtype=np.float32),
    }
    times = {name: [] for name in cases}
    for _ in range(args.repetitions):
        for name, call in cases.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    medians = {name: statistics.median(t) for name, t in times.items()}
    if args.cxx:
        medians["bench_philox BM_hbuff_philox_randf (C++)"] = cxx_median(args.cxx)

    print(f"{N} floats, medians of {args.repetitions} runs:")
    for name, t in medians.items():
        print(f"  {name:60s} {t * 1e3:8.2f} ms")
    fill = medians["hbuff_philox_randf through the extension"]
    ours, into = medians["qorculib3 random(2**24, float32)"], medians["qorculib3 random(out=buf, dtype=float32)"]
    theirs = medians["numpy Generator(Philox()).random(out=buf, dtype=float32)"]
    fresh = medians["numpy.empty(2**24, float32), then that fill"]
    print(f"  random(2**24, float32) / the C++ fill (aim <= 1.2):           {ours / fill:6.2f}")
    print(f"  random(2**24, float32) / a fresh buffer and the C++ fill:     {ours / fresh:6.2f}")
    print(f"  random(out=buf) / the C++ fill:                               {into / fill:6.2f}")
    if args.cxx:
        print(f"  random(2**24, float32) / bench_philox's fill (aim <= 1.2):    "
              f"{ours / medians['bench_philox BM_hbuff_philox_randf (C++)']:6.2f}")
    print(f"  numpy's Philox / random(2**24, float32) (aim >= 3):           {theirs / ours:6.2f}")


if __name__ == "__main__":
    main()
