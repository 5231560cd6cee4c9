import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).parent))

END = 1 << 64


def assert_same_bits(got, want, what=""):
    """Equal element for element, bit for bit (the shapes too)."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == want.dtype and got.shape == want.shape, what
    view = {1: np.uint8, 2: np.uint16, 4: np.uint32, 8: np.uint64}[got.dtype.itemsize]
    differ = np.flatnonzero(got.reshape(-1).view(view) != want.reshape(-1).view(view))
    assert differ.size == 0, f"{what}: {differ.size} elements differ, first at {differ[:5]}: {got.reshape(-1)[differ[:5]]} != {want.reshape(-1)[differ[:5]]}"
