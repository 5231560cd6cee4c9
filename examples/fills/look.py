"""The fills example's file seen from numpy: both records' summaries, their agreement and their mean.

    python3 look.py fills.bin      (with test_scripts/ on PYTHONPATH, for the ndarray reader)

Exits 1 when the records differ or their mean is more than five standard errors from 1/2.
"""
import sys

import numpy as np

import ndarray


def main(argv):
    path = argv[1] if len(argv) > 1 else "fills.bin"
    host, device = ndarray.read(path, np.float32)
    for name, record in (("host fill", host), ("device fill", device)):
        print(f"{name}: {ndarray.summary(record)}")
    same = host.shape == device.shape and np.array_equal(host.data, device.data)
    # A uniform variate has variance 1/12, so the mean of n of them has standard error sqrt(1/(12 n)).
    z = (host.data.mean(dtype=np.float64) - 0.5) / np.sqrt(1.0 / (12 * host.data.size))
    print(f"host and device records {'identical' if same else 'DIFFERENT'}, mean z = {z:.2f}")
    return 0 if same and abs(z) < 5 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
