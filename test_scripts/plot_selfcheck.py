"""Draws the ndarray files that the random self-checks write, with the expected density over each
histogram and a band two standard errors wide around it, and prints a one-line summary per record.

usage: plot_selfcheck.py PATH [PATH...]

A PATH is one of the files below or a folder, which stands for those of them that it holds. Each
file gets a PNG beside it (randf_array.bin -> randf_array.png). The status is 1 when a file named
is missing or cannot be read, or a folder holds none of the files.
"""

import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ndarray  # noqa: E402

# File name -> (element type, what each record holds, which fill wrote it).
KNOWN = {
    "randf_array.bin": ("float32", ["uniform"], "hbuff_randf, the host fill"),
    "randf_array2.bin": ("float32", ["uniform"], "dbuff_randf, the device fill"),
    "randint_array.bin": ("int32", ["digits"], "hbuff_randint(0, 10), the host fill"),
    "randint_array2.bin": ("int32", ["digits"], "dbuff_randint(0, 10), the device fill"),
    "test_dbuff_rand_dpr32.bin": ("float32", ["uniform", "normal"], "the LCG's dbuff_rand_dpr32 and dbuff_rand_dpr32n"),
}
TITLES = {"uniform": "uniform on [0, 1]", "digits": "integers 0 to 9", "normal": "standard normal"}
LOOK_FOR = {
    "uniform": "the black outline inside the red band in about 95 of the 100 bins, with no slope or pattern",
    "digits": "every bar's top inside the band around the red steps (0 to 5 are one count in 65536 likelier)",
    "normal": "on the logarithmic scale the outline follows the red curve into both tails, inside the band",
}
BAND = dict(color="red", alpha=0.2, linewidth=0, label="±2 standard errors")


def band(ax, edges, expected, se, lowest=None):
    """Shades expected ± 2 standard errors, bin by bin (both given per bin)."""
    low = expected - 2.0 * se
    if lowest is not None:
        low = np.maximum(low, lowest)
    ax.fill_between(edges, np.append(low, low[-1]), np.append(expected + 2.0 * se, (expected + 2.0 * se)[-1]),
                    step="post", **BAND)


def draw_digits(ax, data):
    n = data.size
    counts = np.bincount(np.clip(data, -1, 10) + 1, minlength=12)[1:11] / n
    # randint reduces 16 random bits modulo 10: 0 to 5 are one count in 65536 likelier.
    expected = np.where(np.arange(10) < 6, 6554, 6553) / 65536.0
    edges = np.arange(11) - 0.5
    ax.bar(np.arange(10), counts, width=0.8, color="tab:blue", label="observed")
    band(ax, edges, expected, np.sqrt(expected * (1.0 - expected) / n))
    ax.step(edges, np.append(expected, expected[-1]), where="post", color="red", label="expected")
    spread = max(4.0 * np.sqrt(0.09 / n), 1.2 * float(np.max(np.abs(counts - 0.1))))
    ax.set_ylim(0.1 - spread, 0.1 + spread)
    ax.set_xticks(range(10))
    ax.set_xlabel("value")
    ax.set_ylabel("fraction of the values")


def draw_uniform(ax, data):
    # Zoomed around the expected density 1, so that a deviation of a fraction of a percent
    # (several standard errors with millions of values) shows.
    n, bins = data.size, 100
    density, edges = np.histogram(data, bins=bins, range=(0.0, 1.0), density=True)
    expected = np.ones(bins)
    p = 1.0 / bins
    band(ax, edges, expected, np.full(bins, np.sqrt(p * (1.0 - p) / n) / p))  # a bin's count is binomial
    ax.plot([0.0, 1.0], [1.0, 1.0], color="red", label="expected density")
    ax.stairs(density, edges, baseline=None, color="black", linewidth=1, label="observed")
    spread = max(0.01, 1.2 * float(np.max(np.abs(density - 1.0))))
    ax.set_ylim(1.0 - spread, 1.0 + spread)
    ax.set_xlabel("value")
    ax.set_ylabel("density")


def draw_normal(ax, data):
    # A logarithmic scale, so that the tails (a few values per bin beyond 4.5) can be judged.
    n, width = data.size, 0.05
    edges = np.arange(-6.0, 6.0 + width / 2, width)
    counts, _ = np.histogram(data, bins=edges)
    centre = (edges[:-1] + edges[1:]) / 2.0
    expected_counts = n * width * np.exp(-centre * centre / 2.0) / np.sqrt(2.0 * np.pi)
    scale = 1.0 / (n * width)  # a count as a density
    floor = 0.3 * scale
    band(ax, edges, expected_counts * scale, np.sqrt(expected_counts) * scale, lowest=floor)  # Poisson counts
    x = np.linspace(-6.0, 6.0, 600)
    ax.plot(x, np.exp(-x * x / 2.0) / np.sqrt(2.0 * np.pi), color="red", label="expected density")
    ax.stairs(np.maximum(counts * scale, floor / 10.0), edges, baseline=None, color="black", linewidth=1,
              label="observed")
    ax.set_yscale("log")
    ax.set_ylim(floor, 1.0)
    ax.set_xlabel("value")
    ax.set_ylabel("density (logarithmic)")


DRAW = {"uniform": draw_uniform, "digits": draw_digits, "normal": draw_normal}


def plot_file(path, dtype, kinds):
    """Draws the file's records side by side into a PNG beside it; returns the PNG's path."""
    records = ndarray.read(path, dtype)
    fig, axes = plt.subplots(1, len(records), figsize=(6 * len(records), 4.5), squeeze=False)
    for i, (ax, record) in enumerate(zip(axes[0], records)):
        kind = kinds[min(i, len(kinds) - 1)]
        print(f"{os.path.basename(path)} record {i}: {ndarray.summary(record)}")
        if not record.empty:
            DRAW[kind](ax, record.data.ravel())
            ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.15), ncol=3, frameon=False)
        ax.set_title(f"{os.path.basename(path)} [{i}]: {TITLES[kind]}")
    out = os.path.splitext(path)[0] + ".png"
    fig.tight_layout()
    fig.savefig(out, dpi=80, bbox_inches="tight")
    plt.close(fig)
    print(f"  drew {out}")
    return out


def files_of(paths):
    """The files that the paths stand for, and the complaints about those that do not."""
    files, problems = [], []
    for path in paths:
        if os.path.isdir(path):
            found = [os.path.join(path, name) for name in KNOWN if os.path.isfile(os.path.join(path, name))]
            if not found:
                problems.append(f"{path}: holds none of " + ", ".join(KNOWN))
            files += found
        elif os.path.basename(path) not in KNOWN:
            problems.append(f"{path}: not one of " + ", ".join(KNOWN))
        elif not os.path.isfile(path):
            problems.append(f"{path}: no such file")
        else:
            files.append(path)
    return files, problems


def main(paths):
    files, problems = files_of(paths)
    drawn = []
    for path in files:
        dtype, kinds, source = KNOWN[os.path.basename(path)]
        try:
            drawn.append((plot_file(path, dtype, kinds), kinds, source))
        except (ndarray.NdarrayError, OSError) as e:
            problems.append(str(e))
    if drawn:
        print("\nThe pictures, and what to look for in them:")
        for png, kinds, source in drawn:
            print(f"  {png}: {source}")
            for kind in dict.fromkeys(kinds):
                print(f"    {TITLES[kind]}: {LOOK_FOR[kind]}")
    for p in problems:
        print(f"plot_selfcheck.py: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
