"""Every draw against an independent model of the stream (checked on the known answers that the
C++ suite checks too) and against the CUDA toolkit's host generator where it is installed: several
seeds, offsets at 0, odd, near 2^32 and at the end of the stream, sizes around the layout's
steps (a block of four elements, a row of 4 x 65536)."""

import numpy as np
import pytest

import curand_host
import philox_model as model
import qorculib3
from conftest import END, assert_close_normals, assert_same_bits

SEEDS = [0, 1234, 0xDEADBEEFCAFEF00D]
SIZES = [0, 1, 3, 4, 5, 65536 * 4 - 1, 65536 * 4 + 1]
# Offsets by size: the start, an odd one, around 2^32, and draws that end at the stream's end.
OFFSETS = {
    "0": lambda n: 0,
    "odd": lambda n: 1000001,
    "near 2^32": lambda n: (1 << 32) - 3,
    "before the end": lambda n: END - n - 5,
    "at the end": lambda n: END - n,
}
CASES = [
    pytest.param(seed, OFFSETS[name](n), n, id=f"seed{seed:x}-{name.replace(' ', '_')}-n{n}")
    for seed in SEEDS for name in OFFSETS for n in SIZES
    if n < 1000 or seed != SEEDS[2]  # the long draws for two seeds
]


def test_the_model_gives_the_known_answers():
    rows = model.known_answers()
    assert len(rows) >= 3
    for counter, key, result in rows:
        got = model.philox4x32_10(tuple([c] for c in counter), key)
        assert tuple(int(w[0]) for w in got) == result


def test_the_model_words_are_the_bijection_of_the_layout():
    # Word 4m + k is word k of block m / 65536 of subsequence m mod 65536.
    seed, m = 0x0123456789ABCDEF, 3 * 65536 + 17
    block = model.philox4x32_10(([3], [0], [17], [0]), (0x89ABCDEF, 0x01234567))
    assert model.words(seed, 4 * m, 4).tolist() == [int(w[0]) for w in block]


UNIFORM = [
    ("bits32", lambda p, n: p.bits32(n), model.words),
    ("random float32", lambda p, n: p.random(n, np.float32), model.randf),
    ("random float64", lambda p, n: p.random(n), model.rand),
    ("integers int32 -5..7", lambda p, n: p.integers(-5, 7, n, np.int32),
     lambda s, o, n: model.randint(s, o, n, -5, 7)),
    ("integers int32 wide", lambda p, n: p.integers(-(1 << 30), 1 << 30, n, np.int32),
     lambda s, o, n: model.randint(s, o, n, -(1 << 30), 1 << 30)),
    ("integers int64 -5..7", lambda p, n: p.integers(-5, 7, n),
     lambda s, o, n: model.randint64(s, o, n, -5, 6).astype(np.int64)),
    ("integers int64 whole range", lambda p, n: p.integers(-(1 << 63), 1 << 63, n),
     lambda s, o, n: model.randint64(s, o, n, -(1 << 63), (1 << 63) - 1).astype(np.int64)),
]


@pytest.mark.parametrize("name,draw,want", UNIFORM, ids=[u[0] for u in UNIFORM])
@pytest.mark.parametrize("seed,offset,n", CASES)
def test_draws_equal_the_model(name, draw, want, seed, offset, n):
    p = qorculib3.Philox(seed, offset)
    assert_same_bits(draw(p, n), want(seed, offset, n), name)
    assert p.offset == offset + n


def _sample(n):
    """Buffer indices to check a normal draw at: all of a short one, the ends and a spread of a long one."""
    if n <= 2048:
        return np.arange(n)
    return np.unique(np.concatenate([np.arange(1024), np.arange(n - 1024, n), np.linspace(0, n - 1, 1024).astype(int)]))


# The model's float normals are nearly always the library's bits (numpy's double functions rounded
# to float are correctly rounded but for a rare double rounding); its doubles are only close (sin
# and cos of the rounded pi v, numpy's log): see philox_model.
NORMAL = [("float32", np.float32, model.randnf_at, 0.001), ("float64", np.float64, model.randn_at, 1.0)]


@pytest.mark.parametrize("name,dtype,want,most_differing", NORMAL, ids=[v[0] for v in NORMAL])
@pytest.mark.parametrize("seed,offset,n", CASES)
def test_normals_match_the_model(name, dtype, want, most_differing, seed, offset, n):
    p = qorculib3.Philox(seed, offset)
    got = p.standard_normal(n, dtype)
    at = _sample(n)
    assert_close_normals(got[at], want(seed, offset, at), name, most_differing)
    assert p.offset == offset + n


# ---- the toolkit's host generator ---------------------------------------------------------------

needs_toolkit = pytest.mark.skipif(not curand_host.available(),
                                   reason="the CUDA toolkit's random library (curand) is not installed: no oracle")

# The toolkit's double generators take their offset in words and start their 65536 subsequences
# out of step unless it is below 4 or twice a multiple of 4 x 65536: those offsets only.
# Its normals are within the rounding of its math library, which is not correctly rounded
# everywhere (a few percent of the floats differ), and its doubles take sin and cos of the rounded
# pi v (about half differ); the rest to the bit (docs/random.md).
TOOLKIT = [
    ("bits32", "u32", lambda p, n: p.bits32(n), False, None),
    ("random float32", "uniform", lambda p, n: p.random(n, np.float32), False, None),
    ("random float64", "uniform_double", lambda p, n: p.random(n), True, None),
    ("standard_normal float32", "normal", lambda p, n: p.standard_normal(n, np.float32), False, 0.05),
    ("standard_normal float64", "normal_double", lambda p, n: p.standard_normal(n), True, 1.0),
]
TOOLKIT_CASES = [
    (0, 0), (1234, 1), (0xDEADBEEFCAFEF00D, 3), (77, 1000001), (5, (1 << 32) - 3), (8, 262144), (8, 262144 * 19074),
    (3, END - 262145 - 7),
]


@needs_toolkit
@pytest.mark.parametrize("name,kind,draw,doubles,most_differing", TOOLKIT, ids=[t[0] for t in TOOLKIT])
@pytest.mark.parametrize("seed,offset", TOOLKIT_CASES, ids=[f"seed{s:x}-offset{o}" for s, o in TOOLKIT_CASES])
@pytest.mark.parametrize("n", SIZES[1:])
def test_draws_match_the_toolkits_host_generator(name, kind, draw, doubles, most_differing, seed, offset, n):
    if offset + n > END:
        pytest.skip("past the end of the stream")
    if doubles and not (offset < 4 or offset % 262144 == 0):
        pytest.skip("the toolkit's doubles at this offset are not a position in the stream")
    theirs = 2 * offset if doubles and offset >= 4 else offset
    got, want = draw(qorculib3.Philox(seed, offset), n), curand_host.generate(kind, n, seed, theirs)
    if most_differing is None:
        assert_same_bits(got, want, name)
    else:
        assert_close_normals(got, want, name, most_differing)
