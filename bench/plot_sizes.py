"""Draws bench_sizes' table: nanoseconds per element against N, log-log, one panel per family."""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PANELS = [
    ("host fills (anchor: the faster of one thread and plain threads)",
     ["hbuff_randf", "hbuff_rand", "hbuff_randnf", "hbuff_randn", "hbuff_randint", "hbuff_philox_randf"]),
    ("device-buffer operations (anchor: std:: algorithm)", ["dbuff_sum", "dbuff_minmax", "dbuff_setall"]),
]


def main(table, image):
    rows = list(csv.DictReader(open(table), delimiter="\t"))
    fig, axes = plt.subplots(1, len(PANELS), figsize=(13, 5), sharey=True)
    for ax, (title, names) in zip(axes, PANELS):
        for name in names:
            mine = [r for r in rows if r["operation"] == name]
            n = [int(r["N"]) for r in mine]
            line, = ax.loglog(n, [float(r["ns_per_element"]) for r in mine], "o-", label=name)
            ax.loglog(n, [float(r["anchor_ns_per_element"]) for r in mine], ":", color=line.get_color())
        ax.set_title(title, fontsize=9)
        ax.set_xlabel("N (elements)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    axes[0].set_ylabel("ns per element (median); dotted: anchor")
    fig.tight_layout()
    fig.savefig(image, dpi=80)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
