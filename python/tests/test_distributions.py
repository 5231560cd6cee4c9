"""exponential, lognormal, uniform and poisson: numpy's names and arguments, the library's fills'
bits (the uniforms and the small-mean counts against an exact model of their rule from the
stream's words, the exponential and log-normal values against numpy's log and exp of the same
elements' uniforms and normals, which are correctly rounded but for rare cases), any split of a
draw giving the same bits, their distributions, and their refusals."""

import decimal
import math

import numpy as np
import pytest

import philox_model as model
import qorculib3
from conftest import assert_close_normals, assert_same_bits

SEED, OFFSET, N = 0xFEEDFACE, 262144 - 7, 20011


def _words(offset, n):
    return model.words(SEED, offset, n).astype(np.uint64)


def test_uniform_float32_is_low_plus_width_times_24_bits_below_high():
    low, high = np.float32(-3.0), np.float32(5.0)
    v = (_words(OFFSET, N) >> np.uint64(8)).astype(np.float32) * np.float32(2.0**-24)
    want = low + (high - low) * v
    want = np.where(want < high, want, np.nextafter(high, low)).astype(np.float32)
    assert_same_bits(qorculib3.Philox(SEED, OFFSET).uniform(-3.0, 5.0, N, np.float32), want)


def test_uniform_float64_is_low_plus_width_times_53_bits_below_high():
    low, high = 1e6, 1e6 + 3.0
    x, y = model.double_words(SEED, OFFSET, N)
    v = (x.astype(np.uint64) ^ (y.astype(np.uint64) << np.uint64(21))).astype(np.float64) * 2.0**-53
    want = low + (high - low) * v
    want = np.where(want < high, want, np.nextafter(high, low))
    assert_same_bits(qorculib3.Philox(SEED, OFFSET).uniform(low, high, N), want)


def test_uniform_never_gives_high():
    got = qorculib3.Philox(1).uniform(1.0, float(np.nextafter(np.float32(1), np.float32(2))), 4096, np.float32)
    assert np.all(got == np.float32(1))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_exponential_is_minus_the_log_of_the_uniform_times_scale(dtype):
    u = qorculib3.Philox(SEED, OFFSET).random(N, dtype)
    want = ((0 - np.log(u.astype(np.float64)).astype(dtype)) * dtype(2.5)).astype(dtype)
    assert_close_normals(qorculib3.Philox(SEED, OFFSET).exponential(2.5, N, dtype), want, "exponential", 0.01)


def test_lognormal_float32_is_exp_of_mean_plus_sigma_times_the_normal():
    z = qorculib3.Philox(SEED, OFFSET).standard_normal(N, np.float32)
    want = np.exp((np.float32(0.5) + np.float32(0.75) * z).astype(np.float64)).astype(np.float32)
    got = qorculib3.Philox(SEED, OFFSET).lognormal(0.5, 0.75, N, np.float32)
    assert_close_normals(got, want, "lognormal", 0.001)


def _correctly_rounded(function, x):
    """function (exp or ln) of the double x, correctly rounded to double (decimal at 50 digits)."""
    return float(getattr(decimal.Context(prec=50), function)(decimal.Decimal(float(x))))


def test_the_double_exponentials_and_lognormals_are_correctly_rounded():
    """numpy's exp and log are not (about 5% of these exps differ): against decimal's instead."""
    u = qorculib3.Philox(SEED, OFFSET).random(N)
    z = qorculib3.Philox(SEED, OFFSET).standard_normal(N)
    e = qorculib3.Philox(SEED, OFFSET).exponential(2.5, N)
    g = qorculib3.Philox(SEED, OFFSET).lognormal(0.5, 0.75, N)
    for i in range(0, N, 13):
        assert e[i] == (0 - _correctly_rounded("ln", u[i])) * 2.5, i
        assert g[i] == _correctly_rounded("exp", 0.5 + 0.75 * z[i]), i


def test_poisson_below_10_inverts_one_53_bit_uniform_per_element():
    """Element 4m + k: v from words x, y of block 4 (m / 65536) + k of subsequence m mod 65536 (as
    randint64's), the least k with v < F(k), F summed from exp(-lam) by p lam / k."""
    lam, n = 4.0, 5003
    p = model._positions(OFFSET, n)
    x, y, _, _ = model._blocks(SEED, p >> np.uint64(2), p & np.uint64(3), 4)
    v = (x.astype(np.uint64) ^ (y.astype(np.uint64) << np.uint64(21))).astype(np.float64) * 2.0**-53
    want = np.zeros(n, np.uint32)
    probability = math.exp(-lam)
    cumulative = probability
    for k in range(1, 60):
        want += (v >= cumulative).astype(np.uint32)
        probability = probability * lam / k
        cumulative = cumulative + probability
    assert_same_bits(qorculib3.Philox(SEED, OFFSET).poisson(lam, n), want)


DRAWS = [
    ("exponential", lambda p, n: p.exponential(3.0, n, np.float32)),
    ("lognormal", lambda p, n: p.lognormal(0.0, 1.0, n)),
    ("uniform", lambda p, n: p.uniform(-1.0, 1.0, n, np.float32)),
    ("poisson by inversion", lambda p, n: p.poisson(0.5, n)),
    ("poisson by rejection", lambda p, n: p.poisson(2.0**30, n)),
]


@pytest.mark.parametrize("name,draw", DRAWS, ids=[d[0] for d in DRAWS])
def test_draws_in_pieces_give_the_bits_of_one_draw(name, draw):
    whole = draw(qorculib3.Philox(SEED, OFFSET), 70001)
    p = qorculib3.Philox(SEED, OFFSET)
    pieces = np.concatenate([draw(p, k) for k in (1, 3, 4, 65536, 4457)])
    assert_same_bits(pieces, whole, name)
    assert_same_bits(draw(qorculib3.Philox(SEED, OFFSET + 5), 100), whole[5:105], name)


def test_poisson_counts_have_their_mean_and_variance():
    for lam in (0.5, 4.0, 30.0, 1000.0, 1e6, 2.0**30):
        k = qorculib3.Philox(7).poisson(lam, 1 << 20).astype(np.float64)
        assert abs(k.mean() - lam) < 5 * math.sqrt(lam / k.size), lam
        assert abs(k.var() / lam - 1) < 5 * math.sqrt(2 / k.size) + 5 / math.sqrt(lam * k.size), lam


def test_scalars_sizes_and_out():
    p = qorculib3.Philox(3)
    assert isinstance(p.exponential(), np.float64) and isinstance(p.poisson(2.0), np.uint32)
    assert p.uniform(size=(2, 3)).shape == (2, 3)
    out = np.empty(10, np.float32)
    assert p.lognormal(0.0, 1.0, dtype=np.float32, out=out) is out
    assert p.offset == 1 + 1 + 6 + 10


BAD = [
    (lambda p: p.exponential(-1.0), ValueError, "scale"),
    (lambda p: p.exponential(math.inf), ValueError, "scale"),
    (lambda p: p.lognormal(0.0, -1.0), ValueError, "sigma"),
    (lambda p: p.lognormal(math.nan, 1.0), ValueError, "mean"),
    (lambda p: p.uniform(1.0, 1.0), ValueError, "high"),
    (lambda p: p.uniform(-1e308, 1e308), ValueError, "high - low"),
    (lambda p: p.uniform(0.0, 1e39, dtype=np.float32), ValueError, "finite"),
    (lambda p: p.poisson(-0.5), ValueError, "lam"),
    (lambda p: p.poisson(2.0**30 + 1), ValueError, "lam"),
    (lambda p: p.poisson("3"), TypeError, "lam"),
    (lambda p: p.poisson(3.0, out=np.empty(3, np.int64)), TypeError, "dtype"),
]


@pytest.mark.parametrize("call,error,word", BAD)
def test_bad_parameters_raise_and_draw_nothing(capfd, call, error, word):
    p = qorculib3.Philox(5, 11)
    with pytest.raises(error, match=word):
        call(p)
    assert p.offset == 11
    assert capfd.readouterr().out == ""
