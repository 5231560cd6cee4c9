"""integers as numpy's: every integer dtype and bool over any range up to the whole of it,
high=None, endpoint; int32 draws keep randint's bits, the others are randint64's (against the
model), and a birthday-spacings count over [0, 2^63) is what a uniform draw gives."""

import math

import numpy as np
import pytest

import philox_model as model
import qorculib3
from conftest import assert_same_bits

DTYPES = [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64]


@pytest.mark.parametrize("dtype", DTYPES + [np.bool_], ids=lambda t: np.dtype(t).name)
def test_the_whole_range_of_every_dtype(dtype):
    info = np.iinfo(dtype) if dtype is not np.bool_ else None
    least, most = (0, 1) if info is None else (int(info.min), int(info.max))
    p = qorculib3.Philox(44)
    a = p.integers(least, most, size=20000, dtype=dtype, endpoint=True)
    b = qorculib3.Philox(44).integers(least, most + 1, size=20000, dtype=dtype)
    assert a.dtype == np.dtype(dtype) and p.offset == 20000
    assert_same_bits(a, b)
    if np.dtype(dtype).itemsize == 1:  # small ranges: both ends drawn
        assert int(a.min()) == least and int(a.max()) == most
    else:  # wide ones: both halves drawn
        assert (a.astype(object) < (least + most) // 2).any() and (a.astype(object) > (least + most) // 2).any()


@pytest.mark.parametrize("dtype", [t for t in DTYPES if t is not np.int32], ids=lambda t: np.dtype(t).name)
def test_other_dtypes_are_the_int64_draw_converted(dtype):
    info = np.iinfo(dtype)
    low, high = max(int(info.min), -1000), min(int(info.max), 100)
    want = model.randint64(8, 13, 3000, low, high - 1)
    assert qorculib3.Philox(8, 13).integers(low, high, 3000, dtype).tolist() == want.tolist()


def test_int32_keeps_randints_bits_and_takes_randint64_beyond_its_range():
    assert_same_bits(qorculib3.Philox(6, 2).integers(-9, 1 << 30, 5000, np.int32),
                     model.randint(6, 2, 5000, -9, 1 << 30))
    whole = qorculib3.Philox(6, 2).integers(-(1 << 31), 1 << 31, 5000, np.int32)
    assert whole.tolist() == model.randint64(6, 2, 5000, -(1 << 31), (1 << 31) - 1).tolist()


def test_uint64_ranges_above_and_across_2_to_63_are_randint64s():
    for low, last in [((1 << 63) + 5, (1 << 64) - 1), (3, (1 << 63) + 7), (0, (1 << 64) - 1)]:
        got = qorculib3.Philox(3).integers(low, last, 4000, np.uint64, endpoint=True)
        assert got.tolist() == model.randint64(3, 0, 4000, low, last).tolist(), (low, last)


def test_high_none_draws_from_zero_to_low_and_a_scalar_without_size():
    p = qorculib3.Philox(1)
    a = p.integers(7, size=1000)
    assert a.dtype == np.int64 and a.min() == 0 and a.max() == 6
    s = p.integers(5, 6)
    assert isinstance(s, np.int64) and s == 5
    assert qorculib3.Philox(2).integers(0, 2, 500, dtype=bool).dtype == np.bool_


def test_a_birthday_spacings_count_over_2_to_63_is_within_5_sd():
    # m birthdays in n = 2^63 days: the spacings of the sorted birthdays that repeat one before
    # them are close to Poisson of mean m^3 / (4 n) = 16 for m = 2^23 (Marsaglia's count).
    m, n = 1 << 23, 1 << 63
    days = np.sort(qorculib3.Philox(0xB1D7).integers(0, n, m, dtype=np.int64))
    spacings = np.sort(np.diff(days))
    repeats = int((spacings[1:] == spacings[:-1]).sum())
    mean = m**3 / (4 * n)
    assert abs(repeats - mean) <= 5 * math.sqrt(mean), f"{repeats} repeated spacings, expected {mean} +- {math.sqrt(mean)}"
