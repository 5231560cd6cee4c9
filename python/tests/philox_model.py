"""An independent model of the library's Philox stream in numpy, for the tests: the Philox4x32-10
bijection on arrays of counters, the standard layout, and each variate's rule from words. The
library's normals take its own correctly rounded logarithm, sine and cosine, which numpy does not
have: the model takes numpy's double log, sin and cos, rounded to float for the float normals
(correctly rounded floats but for a rare double rounding, so the model gives nearly all of their
bits), and for the doubles sin and cos of the rounded product pi v (so that a double normal is
only close to the library's). The tests compare them within the rounding of those functions."""

import pathlib
import re

import numpy as np

KNOWN_ANSWERS = pathlib.Path(__file__).resolve().parents[2] / "tests" / "support" / "philox_known_answers.inc"

M0, M1 = 0xD2511F53, 0xCD9E8D57  # PHILOX_M4x32_0, PHILOX_M4x32_1
W0, W1 = 0x9E3779B9, 0xBB67AE85  # PHILOX_W32_0, PHILOX_W32_1
MASK = 0xFFFFFFFF
SUBSEQUENCES = 65536
U64 = np.uint64


def known_answers():
    """The rows (counter, key, result) of the table that the C++ suite checks too."""
    rows = []
    for line in KNOWN_ANSWERS.read_text().splitlines():
        if line.startswith("//") or not line.strip():
            continue
        w = [int(h, 16) for h in re.findall(r"0x([0-9a-fA-F]+)u", line)]
        assert len(w) == 10, line
        rows.append((tuple(w[0:4]), tuple(w[4:6]), tuple(w[6:10])))
    return rows


def philox4x32_10(counter, key):
    """The bijection on counters (x, y, z, w: arrays of 32-bit values) under key (kx, ky)."""
    x, y, z, w = (np.asarray(c, dtype=U64) for c in counter)
    kx, ky = (U64(k) for k in key)
    for _ in range(10):
        p0, p1 = U64(M0) * x, U64(M1) * z
        x, y, z, w = (p1 >> U64(32)) ^ y ^ kx, p1 & U64(MASK), (p0 >> U64(32)) ^ w ^ ky, p0 & U64(MASK)
        kx, ky = U64((int(kx) + W0) & MASK), U64((int(ky) + W1) & MASK)
    return x, y, z, w


def _positions(offset, n):
    return np.arange(n, dtype=U64) + U64(offset) if n else np.zeros(0, U64)


def _blocks(seed, group, block_in_group, blocks_per_group):
    """The Philox blocks of the groups `group` (stream elements 4m .. 4m + 3) in the standard layout."""
    q = group % U64(SUBSEQUENCES)
    b = (group // U64(SUBSEQUENCES)) * U64(blocks_per_group) + block_in_group
    zero = np.zeros_like(q)
    return philox4x32_10((b & U64(MASK), b >> U64(32), q, zero), (seed & MASK, seed >> 32))


def _words_of(seed, p):
    """The words at stream positions p (uint64), as uint32."""
    block = np.stack(_blocks(seed, p >> U64(2), U64(0), 1))
    return block[(p & U64(3)).astype(np.intp), np.arange(p.size)].astype(np.uint32)


def _double_words_of(seed, p):
    """The two words (x, y) behind the doubles at stream positions p."""
    k = p & U64(3)
    block = np.stack(_blocks(seed, p >> U64(2), k >> U64(1), 2))
    first = (2 * (k & U64(1))).astype(np.intp)
    return block[first, np.arange(p.size)], block[first + 1, np.arange(p.size)]


def words(seed, offset, n):
    """Words offset .. offset + n - 1 of the seed's stream, as uint32."""
    return _words_of(seed, _positions(offset, n))


def double_words(seed, offset, n):
    """The two words (x, y) behind each double element offset .. offset + n - 1."""
    return _double_words_of(seed, _positions(offset, n))


def randf(seed, offset, n):
    return words(seed, offset, n).astype(np.float32) * np.float32(2.0**-32) + np.float32(2.0**-33)


def _bits53(x, y):
    return (x ^ (y << U64(21))).astype(np.float64)


def rand(seed, offset, n):
    x, y = double_words(seed, offset, n)
    return _bits53(x, y) * 2.0**-53 + 2.0**-54


def randint(seed, offset, n, low, high):
    w = words(seed, offset, n).astype(U64)
    step = (w * U64(high - low)) >> U64(32)
    return (low + step.astype(np.int64)).astype(np.int32)


ANGLE_STEP_F = np.frombuffer(np.uint32(0x30C90FDB).tobytes(), np.float32)[0]  # 2^-32 2pi in float


def _pairs(offset, indices):
    """The stream positions of the pairs' first elements, and which member each index is."""
    p = np.array([offset + int(i) for i in indices], dtype=U64)
    return p - (p & U64(1)), (p & U64(1)) == 0


def _normals(s, sine, cosine, first, t):
    """sin(v) s where first, else cos(v) s, the sine, cosine and s already rounded to t."""
    return np.where(first, sine.astype(t) * s, cosine.astype(t) * s).astype(t)


def randnf_at(seed, offset, indices):
    """The float normals at buffer indices of a fill at offset: pairs of words (a, b)."""
    pair, first = _pairs(offset, indices)
    a, b = (_words_of(seed, pair + U64(k)).astype(np.float32) for k in (0, 1))
    u = a * np.float32(2.0**-32) + np.float32(2.0**-33)
    v = b * ANGLE_STEP_F + ANGLE_STEP_F / np.float32(2)
    s = np.sqrt(np.float32(-2) * np.log(u.astype(np.float64)).astype(np.float32))
    v64 = v.astype(np.float64)
    return _normals(s, np.sin(v64), np.cos(v64), first, np.float32)


def randn_at(seed, offset, indices):
    """The double normals at buffer indices of a fill at offset: pairs of doubles' words."""
    pair, first = _pairs(offset, indices)
    (x0, y0), (x1, y1) = (_double_words_of(seed, pair + U64(k)) for k in (0, 1))
    u = _bits53(x0, y0) * 2.0**-53 + 2.0**-54
    v = _bits53(x1, y1) * 2.0**-52 + 2.0**-53
    s = np.sqrt(-2.0 * np.log(u))
    return _normals(s, np.sin(np.pi * v), np.cos(np.pi * v), first, np.float64)


def randint64(seed, offset, n, low, last):
    """Elements of a randint64 fill over [low, last]: element 4m + k from all of block 4 (m / 65536) + k
    of subsequence m mod 65536, r = x + 2^32 y + 2^64 z + 2^96 w, low + (r * width) >> 128."""
    p = _positions(offset, n)
    m, k = p >> U64(2), p & U64(3)
    x, y, z, w = (c.astype(object) for c in _blocks(seed, m, k, 4))
    width = last - low + 1
    r = x + (y << 32) + (z << 64) + (w << 96)
    return low + ((r * width) >> 128)
