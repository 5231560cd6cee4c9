"""numpy's exponential, lognormal, uniform and poisson (numpy.random.Generator over its Philox, one
thread) beside the library's one-worker fills of the same variates (bench_variates, whose summary
this runs and reads), in one run: nanoseconds an element, medians of the repetitions, and numpy's
time over the library's. numpy's methods draw float64 (and int64 counts); the library's rows are
its double fills and 32-bit counts, and beside them its float fills.

    python bench/python_variates.py --cxx build/host/bench/bench_variates [--repetitions R]
"""

import argparse
import re
import statistics
import subprocess
import time

import numpy as np

N = 1 << 22


def cxx_figures(program):
    """bench_variates' nanoseconds an element by row name (its summary lines)."""
    run = subprocess.run([program, "--benchmark_repetitions=5"], check=True, capture_output=True, text=True)
    return {m.group(1): float(m.group(2))
            for m in re.finditer(r"^  (\w+) +([0-9.]+) ns an element", run.stdout, re.MULTILINE)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--cxx", required=True, help="the bench_variates program")
    args = parser.parse_args()

    g = np.random.Generator(np.random.Philox(1234))
    cases = {
        "exponential": lambda: g.exponential(1.0, N),
        "lognormal": lambda: g.lognormal(0.0, 1.0, N),
        "uniform": lambda: g.uniform(-1.0, 3.0, N),
        "poisson_4": lambda: g.poisson(4.0, N),
        "poisson_1000": lambda: g.poisson(1000.0, N),
    }
    times = {name: [] for name in cases}
    for _ in range(args.repetitions):
        for name, call in cases.items():
            start = time.perf_counter()
            call()
            times[name].append(time.perf_counter() - start)
    ours = cxx_figures(args.cxx)
    print(f"{N} elements, ns an element (numpy: medians of {args.repetitions}; the library: bench_variates' medians of 5)")
    print(f"  {'variate':14s} {'numpy':>8s} {'library':>8s} {'numpy / library':>16s} {'library float':>14s}")
    for name, t in times.items():
        numpy_ns = statistics.median(t) / N * 1e9
        single = f"{ours[name + 'f']:14.2f}" if name + "f" in ours else f"{'':14s}"
        print(f"  {name:14s} {numpy_ns:8.2f} {ours[name]:8.2f} {numpy_ns / ours[name]:16.2f} {single}")


if __name__ == "__main__":
    main()
