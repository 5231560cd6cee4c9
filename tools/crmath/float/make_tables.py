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
# 1/(2 pi), after 8 zero bits, in 64-bit words: the bits that large arguments are reduced with.
with mpmath.workprec(500):
    bits = int(mpmath.floor(mpmath.mpf(2) ** 320 / (512 * mpmath.pi)))
print("// 1/(2 pi) 2^-8 in 64-bit words, most significant first")
print(", ".join("0x%016xu" % ((bits >> (64 * (4 - i))) & (2 ** 64 - 1)) for i in range(5)))

# The device path (detail/qorcu_crmath_float_fma.hpp) in float-float: each value as the float
# nearest it and the float nearest the rest.


def pair(v):
    hi = f32(float(mpmath.mpf(v)))
    return hi, f32(float(mpmath.mpf(v) - mpmath.mpf(hi)))


def hexf(v):
    return float.hex(v) + "f"


def pair_rows(values, per_line=2):
    items = ["{%s, %s}" % tuple(hexf(w) for w in pair(v)) for v in values]
    return ",\n".join(", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


print("// float-float: -log of each inverse, log(2)")
print(pair_rows([-mpmath.log(mpmath.mpf(v)) for v in inverses]))
print(pair_rows([mpmath.log(2)]))
print("// float-float: sin(j pi/128), j = 0..255")
print(pair_rows([mpmath.sin(j * mpmath.pi / 128) if j % 64 else [0, 1, 0, -1][j // 64] for j in range(256)]))
p = mpmath.pi / 128
q1 = f32(float(p))
q2 = f32(float(p - q1))
print("// float: 128/pi, pi/128 in three floats")
print(hexf(f32(float(128 / mpmath.pi))), hexf(q1), hexf(q2), hexf(f32(float(p - q1 - q2))))
print("// float: log1p Taylor 3..6, sin Taylor 3,5,7, cos Taylor 4,6,8")
print(", ".join(hexf(f32(float((-1) ** (n + 1) / mpmath.mpf(n)))) for n in range(3, 7)))
print(", ".join(hexf(f32(float((-1) ** n / mpmath.factorial(2 * n + 1)))) for n in range(1, 4)))
print(", ".join(hexf(f32(float((-1) ** n / mpmath.factorial(2 * n)))) for n in range(2, 5)))
print("// float-float: 2^(j/64), j = 0..63")
print(pair_rows([mpmath.mpf(2) ** (mpmath.mpf(j) / 64) for j in range(64)]))
c = mpmath.log(2) / 64
e1 = f32(float(c))
e2 = f32(float(c - e1))
print("// float: 64/log(2), log(2)/64 in three floats, exp Taylor 3..5")
print(hexf(f32(float(64 / mpmath.log(2)))), hexf(e1), hexf(e2), hexf(f32(float(c - e1 - e2))))
print(", ".join(hexf(f32(float(1 / mpmath.factorial(n)))) for n in range(3, 6)))
