"""Philox as numpy's bit generator: numpy's draws are the stream's words from the package's own
position, in the documented order and conversions; numpy's distributions pass KS tests on them;
numpy's draws and the package's, from several threads, take disjoint contiguous parts."""

import math
import threading

import numpy as np
import pytest

import qorculib3
from conftest import assert_same_bits


def test_numpys_32_bit_integers_are_the_streams_words():
    p = qorculib3.Philox(2027, 5)
    got = np.random.Generator(p).integers(0, 2**32, size=100001, dtype=np.uint32)
    assert_same_bits(got, qorculib3.Philox(2027, 5).bits32(100001))
    assert p.offset == 5 + 100001


def test_the_64_bit_draw_is_two_words_the_first_low_and_the_double_its_top_53_bits():
    words = qorculib3.Philox(9).bits32(2000).astype(np.uint64)
    raw = words[0::2] | (words[1::2] << np.uint64(32))
    assert_same_bits(qorculib3.Philox(9).random_raw(1000), raw)
    assert_same_bits(np.random.Generator(qorculib3.Philox(9)).integers(0, 2**64, size=1000, dtype=np.uint64), raw)
    doubles = np.random.Generator(qorculib3.Philox(9)).random(1000)
    assert_same_bits(doubles, (raw >> np.uint64(11)).astype(np.float64) * 2.0**-53)
    assert doubles.min() >= 0.0 and doubles.max() < 1.0


def test_random_raw_moves_the_stream_also_without_output():
    p = qorculib3.Philox(4)
    assert isinstance(p.random_raw(), int)
    assert p.random_raw(3, output=False) is None and p.offset == 8
    assert p.random_raw((2, 2)).shape == (2, 2)


def test_numpys_draws_and_the_packages_share_one_position():
    p = qorculib3.Philox(77, 3)
    g = np.random.Generator(p)
    parts = [g.integers(0, 2**32, size=5, dtype=np.uint32), p.bits32(7), g.integers(0, 2**32, size=9, dtype=np.uint32),
             p.advance(4).bits32(2)]
    want = qorculib3.Philox(77, 3).bits32(5 + 7 + 9 + 4 + 2)
    assert_same_bits(np.concatenate(parts), np.concatenate([want[:21], want[25:]]))
    assert p.offset == 3 + 27
    g.standard_normal(10)  # numpy's own variates move the same position on
    assert p.offset > 30 and g.bit_generator is p


def _ks_statistic(sample, cdf):
    x = np.sort(sample)
    f = cdf(x)
    n = x.size
    return max((np.arange(1, n + 1) / n - f).max(), (f - np.arange(n) / n).max())


_erf = np.vectorize(math.erf)
DISTRIBUTIONS = [
    ("random", lambda g, n: g.random(n), lambda x: x),
    ("standard_normal", lambda g, n: g.standard_normal(n), lambda x: 0.5 * (1 + _erf(x / math.sqrt(2)))),
    ("exponential", lambda g, n: g.exponential(2.0, n), lambda x: 1 - np.exp(-x / 2.0)),
    ("gamma 3", lambda g, n: g.gamma(3.0, size=n), lambda x: 1 - np.exp(-x) * (1 + x + x * x / 2)),
    ("uniform float32", lambda g, n: g.random(n, dtype=np.float32).astype(np.float64), lambda x: x),
]


@pytest.mark.parametrize("name,draw,cdf", DISTRIBUTIONS, ids=[d[0] for d in DISTRIBUTIONS])
def test_numpys_distributions_pass_a_kolmogorov_smirnov_test(name, draw, cdf):
    n = 200000
    d = _ks_statistic(draw(np.random.Generator(qorculib3.Philox(31337)), n), cdf)
    assert d * math.sqrt(n) < 1.95, f"{name}: KS statistic {d:.5f} (sqrt(n) D = {d * math.sqrt(n):.3f}, 1.95 at p = 0.001)"


def test_numpys_generator_spawns_the_packages_children():
    children = np.random.Generator(qorculib3.Philox(5)).spawn(2)
    assert [type(c.bit_generator) for c in children] == [qorculib3.Philox] * 2


def test_concurrent_draws_through_the_lock_are_disjoint_and_contiguous():
    p, n, rounds = qorculib3.Philox(606), 20000, 10
    g = np.random.Generator(p)
    chunks, guard = [], threading.Lock()

    def worker(k):
        for _ in range(rounds):
            words = g.integers(0, 2**32, size=n, dtype=np.uint32) if k % 2 else p.bits32(n)
            with guard:
                chunks.append(words)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    total = 4 * rounds * n
    assert p.offset == total
    stream = qorculib3.Philox(606).bits32(total)
    # Each chunk is a run of the stream, found by its first two words; the runs tile the stream.
    pairs = {(int(a), int(b)): i for i, (a, b) in enumerate(zip(stream[:-1], stream[1:]))}
    starts = sorted(pairs[(int(c[0]), int(c[1]))] for c in chunks)
    assert starts == list(range(0, total, n))
    for c in chunks:
        start = pairs[(int(c[0]), int(c[1]))]
        assert_same_bits(c, stream[start:start + n])
