"""The fills example's file seen from numpy: both records' summaries, their agreement and their mean.

    python3 examples/fills/look.py fills.bin

Runs from any folder: the ndarray reader is taken from the checkout's test_scripts/, found from
this file's own place.

Exits 1 when the records differ or their mean is more than five standard errors from 1/2.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test_scripts"))
import ndarray  # noqa: E402  (found through the path above)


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
