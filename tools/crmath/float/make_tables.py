#!/usr/bin/env python3
"""Prints the constants of detail/qorcu_crmath_float.hpp (tables and polynomial coefficients) as
C++ hex-float literals, each the double nearest the exact value (mpmath at 200 bits)."""
import struct

import mpmath

mpmath.mp.prec = 200


def hexd(v):
    return float.hex(float(mpmath.mpf(v)))  # mpf -> nearest double


def f32(v):
    return struct.unpack("f", struct.pack("f", float(v)))[0]


def rows(values, per_line=3):
    items = [hexd(v) for v in values]
    return ",\n".join(", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


# log: 128 buckets of the significand; bucket 0 and 127 keep 1 and 1/2 so that near x = 1 the
# table's part of the sum is exactly 0.
inverses = [1.0] + [f32(1 / (1 + (i + 0.5) / 128)) for i in range(1, 127)] + [0.5]
print("// log: inverse of each bucket's centre (floats)")
print(",\n".join(", ".join(float.hex(v) for v in inverses[i:i + 4]) for i in range(0, 128, 4)))
print("// log: -log of each inverse")
print(rows([-mpmath.log(mpmath.mpf(v)) for v in inverses]))
print("// log1p Taylor coefficients 2..8")
print(rows([(-1) ** (n + 1) / mpmath.mpf(n) for n in range(2, 9)]))
print("// exp: 2^(j/64)")
print(rows([mpmath.mpf(2) ** (mpmath.mpf(j) / 64) for j in range(64)]))
c = mpmath.log(2) / 64
c1 = mpmath.floor(c * 2 ** 45) / 2 ** 45  # 39 significant bits: k * c1 exact for |k| < 2^14
print("// exp: 64/ln2, ln2/64 in two parts")
print(hexd(64 / mpmath.log(2)), hexd(c1), hexd(c - c1))
print("// exp Taylor 2..6")
print(rows([1 / mpmath.factorial(n) for n in range(2, 7)]))
print("// sin(j pi/32), j = 0..63")
print(rows([mpmath.sin(j * mpmath.pi / 32) if j % 16 else [0, 1, 0, -1][j // 16] for j in range(64)]))
p = mpmath.pi / 32
p1 = mpmath.floor(p * 2 ** 36) / 2 ** 36  # 33 significant bits: k * p1 exact for k < 2^20
p2 = mpmath.floor((p - p1) * 2 ** 69) / 2 ** 69  # 33 bits too
print("// 32/pi, pi/32 in three parts")
print(hexd(32 / mpmath.pi), hexd(p1), hexd(p2), hexd(p - p1 - p2))
print("// sin Taylor 3,5,7,9; cos Taylor 2,4,6,8")
print(rows([(-1) ** n / mpmath.factorial(2 * n + 1) for n in range(1, 5)]))
print(rows([(-1) ** n / mpmath.factorial(2 * n) for n in range(1, 5)]))
