import pathlib
import sys

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).parent))

END = 1 << 64


def assert_close_normals(got, want, what="", most_differing=1.0):
    """Normals of two implementations of the same formula whose functions may round differently:
    each within 64 epsilon of 1 + |value|, and at most the fraction most_differing of them (and two
    more, for short draws) not bit for bit equal."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == want.dtype and got.shape == want.shape, what
    eps = np.finfo(got.dtype).eps
    apart = np.abs(got.astype(np.float64) - want.astype(np.float64)) / (eps * (1 + np.abs(want.astype(np.float64))))
    far = np.flatnonzero(~(apart <= 64))
    assert far.size == 0, f"{what}: {far.size} elements too far apart, first at {far[:5]}: {got[far[:5]]} != {want[far[:5]]}"
    view = {4: np.uint32, 8: np.uint64}[got.dtype.itemsize]
    differ = np.count_nonzero(got.reshape(-1).view(view) != want.reshape(-1).view(view))
    assert differ <= most_differing * got.size + 2, f"{what}: {differ} of {got.size} elements differ"


def assert_same_bits(got, want, what=""):
    """Equal element for element, bit for bit (the shapes too)."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == want.dtype and got.shape == want.shape, what
    view = {1: np.uint8, 2: np.uint16, 4: np.uint32, 8: np.uint64}[got.dtype.itemsize]
    differ = np.flatnonzero(got.reshape(-1).view(view) != want.reshape(-1).view(view))
    assert differ.size == 0, f"{what}: {differ.size} elements differ, first at {differ[:5]}: {got.reshape(-1)[differ[:5]]} != {want.reshape(-1)[differ[:5]]}"
