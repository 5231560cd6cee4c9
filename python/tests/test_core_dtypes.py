"""The extension's checks of the buffers it is given, one row per variate of its fill: a buffer of another
element type is a TypeError (nanobind converts nothing) and a buffer not aligned for its elements a
ValueError, each before anything is written or printed. And int32 integers against the maps of
its docstring: one word where high - low <= 2^31, two words above (whose draws only the C++ suite saw)."""

import numpy as np
import pytest

import philox_model as model
import qorculib3
from qorculib3 import _core

# Each variate, its element type, its extra arguments, and two element types it refuses: one of
# the same width, one of another.
FUNCTIONS = [
    ("u32", np.uint32, (), (np.int32, np.uint64)),
    ("randf", np.float32, (), (np.int32, np.float64)),
    ("rand", np.float64, (), (np.int64, np.float32)),
    ("randnf", np.float32, (), (np.uint32, np.float64)),
    ("randn", np.float64, (), (np.uint64, np.float32)),
    ("randint", np.int32, (0, 6), (np.uint32, np.int64)),
]


@pytest.mark.parametrize("name,dtype,extra,wrong", [
    (name, dtype, extra, wrong) for name, dtype, extra, wrongs in FUNCTIONS for wrong in wrongs])
def test_a_buffer_of_another_element_type_is_refused(capfd, name, dtype, extra, wrong):
    out = np.full(8, 7, wrong)
    with pytest.raises(TypeError):
        _core.fill(name, out, 1, 0, *extra)
    assert (out == 7).all()
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("name,dtype,extra", [(name, dtype, extra) for name, dtype, extra, _ in FUNCTIONS])
def test_a_buffer_not_aligned_for_its_elements_is_refused(capfd, name, dtype, extra):
    raw = np.full(8 * np.dtype(dtype).itemsize + 1, 0x5A, np.uint8)
    out = raw[1:].view(dtype)
    assert not out.flags.aligned
    with pytest.raises(ValueError, match="not aligned"):
        _core.fill(name, out, 1, 0, *extra)
    assert (raw == 0x5A).all()
    assert capfd.readouterr() == ("", "")


def one_word_map(words, low, high):
    return np.array([low + ((int(w) * (high - low)) >> 32) for w in words], np.int32)


def two_word_map(x, y, low, high):
    return np.array([low + (((int(a) + (int(b) << 32)) * (high - low)) >> 64) for a, b in zip(x, y)], np.int32)


@pytest.mark.parametrize("low,high", [(-5, 7), (-1, (1 << 31) - 1), (-(1 << 31), 0), (-(1 << 30), (1 << 30) + 1),
                                      (-1000000000, 2000000000), (-(1 << 31), (1 << 31) - 1)])
@pytest.mark.parametrize("seed,offset", [(42, 0), ((1 << 64) - 1, 3), (7, (1 << 40) + 262141)])
def test_integers_follow_the_maps_of_the_docstring(low, high, seed, offset):
    n = 1000
    got = qorculib3.Philox(seed, offset).integers(low, high, n, dtype=np.int32)
    if high - low <= 1 << 31:
        want = one_word_map(qorculib3.Philox(seed, offset).bits32(n), low, high)
    else:
        want = two_word_map(*model.double_words(seed, offset, n), low, high)
    assert got.dtype == np.int32
    np.testing.assert_array_equal(got, want)
    assert ((low <= got) & (got < high)).all()


def test_a_range_wider_than_2_to_the_31_reaches_both_halves():
    # A one-word map over such a width would give some values twice the others' chance; the two
    # words spread them, and both ends of the full range are reached.
    got = qorculib3.Philox(5).integers(-(1 << 31), (1 << 31) - 1, 100000, dtype=np.int32).astype(np.int64)
    assert got.min() < -(1 << 31) + (1 << 20) and got.max() > (1 << 31) - (1 << 20)
    assert abs(np.count_nonzero(got < 0) - 50000) < 5 * 158  # five standard deviations of a fair split
