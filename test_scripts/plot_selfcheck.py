"""Draws the ndarray files that the random self-checks write, with the expected density over each
histogram, and prints a one-line summary per record.

usage: plot_selfcheck.py FOLDER [FOLDER...]

Each known file found in a folder gets a PNG beside it (randf_array.bin -> randf_array.png).
"""

import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ndarray  # noqa: E402

# File name -> (element type, what each record holds).
KNOWN = {
    "randf_array.bin": ("float32", ["uniform"]),
    "randf_array2.bin": ("float32", ["uniform"]),
    "randint_array.bin": ("int32", ["digits"]),
    "randint_array2.bin": ("int32", ["digits"]),
    "test_dbuff_rand_dpr32.bin": ("float32", ["uniform", "normal"]),
}
TITLES = {"uniform": "uniform on [0, 1]", "digits": "integers 0 to 9", "normal": "standard normal"}


def draw(ax, kind, data):
    data = data.ravel()
    if kind == "digits":
        counts = np.bincount(np.clip(data, -1, 10) + 1, minlength=12)[1:11] / data.size
        # randint reduces 16 random bits modulo 10: 0 to 5 are one count in 65536 likelier.
        expected = np.where(np.arange(10) < 6, 6554, 6553) / 65536.0
        ax.bar(np.arange(10), counts, width=0.8, label="observed")
        ax.step(np.arange(11) - 0.5, np.append(expected, expected[-1]), where="post", color="red",
                label="expected")
        spread = max(0.001, 1.2 * float(np.max(np.abs(counts - 0.1))))
        ax.set_ylim(0.1 - spread, 0.1 + spread)
        ax.set_xticks(range(10))
        ax.set_ylabel("fraction")
        return
    if kind == "uniform":
        # Zoomed around the expected density 1, so that a deviation of a fraction of a percent
        # (several standard errors with millions of values) shows.
        density, edges = np.histogram(data, bins=100, range=(0.0, 1.0), density=True)
        ax.stairs(density, edges, fill=True, label="observed")
        ax.plot([0.0, 1.0], [1.0, 1.0], color="red", label="expected density")
        two_sigma = 2.0 / np.sqrt(data.size / 100.0)  # a bin's count is close to Poisson
        for y in (1.0 - two_sigma, 1.0 + two_sigma):
            ax.axhline(y, color="red", linestyle=":", linewidth=1)
        spread = max(0.01, 1.2 * float(np.max(np.abs(density - 1.0))))
        ax.set_ylim(1.0 - spread, 1.0 + spread)
    else:
        ax.hist(data, bins=200, range=(-5.0, 5.0), density=True, label="observed")
        x = np.linspace(-5.0, 5.0, 400)
        ax.plot(x, np.exp(-x * x / 2.0) / np.sqrt(2.0 * np.pi), color="red", label="expected density")
    ax.set_ylabel("density")


def plot_file(path, dtype, kinds):
    records = ndarray.read(path, dtype)
    fig, axes = plt.subplots(1, len(records), figsize=(6 * len(records), 4), squeeze=False)
    for i, (ax, record) in enumerate(zip(axes[0], records)):
        kind = kinds[min(i, len(kinds) - 1)]
        print(f"{os.path.basename(path)} record {i}: {ndarray.summary(record)}")
        if not record.empty:
            draw(ax, kind, record.data)
        ax.set_title(f"{os.path.basename(path)} [{i}]: {TITLES[kind]}")
        ax.legend(loc="lower right")
    out = os.path.splitext(path)[0] + ".png"
    fig.tight_layout()
    fig.savefig(out, dpi=80)
    plt.close(fig)
    print(f"  drew {out}")


def main(folders):
    found = 0
    for folder in folders:
        for name, (dtype, kinds) in KNOWN.items():
            path = os.path.join(folder, name)
            if os.path.exists(path):
                plot_file(path, dtype, kinds)
                found += 1
    if found == 0:
        print("no self-check files found in " + ", ".join(folders))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
