"""The CUDA toolkit's PHILOX4_32_10 host generator (curandCreateGeneratorHost, which runs without
a GPU) through ctypes, as the tests' oracle; None where the toolkit's random library is absent."""

import ctypes
import ctypes.util
import glob

import numpy as np

PHILOX4_32_10 = 161  # CURAND_RNG_PSEUDO_PHILOX4_32_10


def _load():
    names = [ctypes.util.find_library("curand")] + sorted(glob.glob("/usr/local/cuda*/lib64/libcurand.so*"))
    for name in filter(None, names):
        try:
            return ctypes.CDLL(name)
        except OSError:
            continue
    return None


_lib = _load()
_size_t, _u64, _ptr = ctypes.c_size_t, ctypes.c_ulonglong, ctypes.c_void_p

# Each toolkit call: (its name, numpy type, extra arguments: the normals' mean and deviation).
_CALLS = {
    "u32": ("curandGenerate", np.uint32, ()),
    "uniform": ("curandGenerateUniform", np.float32, ()),
    "uniform_double": ("curandGenerateUniformDouble", np.float64, ()),
    "normal": ("curandGenerateNormal", np.float32, (ctypes.c_float(0.0), ctypes.c_float(1.0))),
    "normal_double": ("curandGenerateNormalDouble", np.float64, (ctypes.c_double(0.0), ctypes.c_double(1.0))),
}


def available():
    """Whether the host generator can be created here."""
    if _lib is None:
        return False
    generator = _ptr()
    if _lib.curandCreateGeneratorHost(ctypes.byref(generator), PHILOX4_32_10) != 0:
        return False
    _lib.curandDestroyGenerator(generator)
    return True


def generate(kind, n, seed, offset):
    """The n values of the generator seeded with seed after curandSetGeneratorOffset(offset)."""
    name, dtype, extra = _CALLS[kind]
    normal = bool(extra)
    out = np.zeros(n + (n % 2 if normal else 0), dtype)  # the normals take an even count only
    if out.size == 0:
        return out
    generator = _ptr()
    assert _lib.curandCreateGeneratorHost(ctypes.byref(generator), PHILOX4_32_10) == 0
    try:
        assert _lib.curandSetPseudoRandomGeneratorSeed(generator, _u64(seed)) == 0
        assert _lib.curandSetGeneratorOffset(generator, _u64(offset)) == 0
        status = getattr(_lib, name)(generator, _ptr(out.ctypes.data), _size_t(out.size), *extra)
        assert status == 0, f"{name} returned {status}"
    finally:
        _lib.curandDestroyGenerator(generator)
    return out[:n]
