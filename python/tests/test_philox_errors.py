"""Bad requests: Python's errors with one sentence, the stream and any out left as they were, and
nothing on standard output (the library's fills print a line when they refuse a request: the
package checks first, so that none of them is ever asked)."""

import numpy as np
import pytest

import qorculib3
from qorculib3 import _core
from conftest import END

F32, F64 = np.float32, np.float64
def unaligned(n, dtype):
    """n elements of dtype one byte past an aligned address."""
    itemsize = np.dtype(dtype).itemsize
    return np.frombuffer(bytearray(itemsize * n + 1), dtype, n, offset=1)


def read_only(n):
    a = np.zeros(n)
    a.setflags(write=False)
    return a


CASES = [
    # what, the call on Philox(5, 10), the error, a word of its message
    ("negative size", lambda p: p.random(-1), ValueError, "negative"),
    ("negative extent", lambda p: p.bits32((3, -2)), ValueError, "negative"),
    ("fractional size", lambda p: p.standard_normal(2.5), TypeError, "whole number"),
    ("size of strings", lambda p: p.integers(0, 3, "4"), TypeError, "whole number"),
    ("integer dtype", lambda p: p.random(3, np.int32), TypeError, "dtype"),
    ("half dtype", lambda p: p.standard_normal(3, np.float16), TypeError, "dtype"),
    ("no dtype at all", lambda p: p.random(3, "no such type"), TypeError, "dtype"),
    ("out of another dtype", lambda p: p.random(out=np.zeros(3, F32)), TypeError, "dtype"),
    ("out of swapped bytes", lambda p: p.random(out=np.zeros(3, ">f8")), TypeError, "byte order"),
    ("out of swapped words", lambda p: p.bits32(out=np.zeros(3, ">u4")), TypeError, "byte order"),
    ("out unaligned", lambda p: p.random(out=unaligned(3, F64)), ValueError, "aligned"),
    ("out unaligned words", lambda p: p.integers(0, 9, dtype=np.int32, out=unaligned(5, np.int32)), ValueError,
     "aligned"),
    ("out not an array", lambda p: p.random(out=[0.0, 0.0]), TypeError, "numpy array"),
    ("out not contiguous", lambda p: p.random(out=np.zeros(8)[::2]), ValueError, "C-contiguous"),
    ("out in Fortran order", lambda p: p.random(out=np.zeros((3, 2), order="F")), ValueError, "C-contiguous"),
    ("out read-only", lambda p: p.random(out=read_only(3)), ValueError, "writeable"),
    ("out of another shape", lambda p: p.random(4, out=np.zeros(3)), ValueError, "shape"),
    ("high equal to low", lambda p: p.integers(3, 3), ValueError, "high must be above low"),
    ("high below low", lambda p: p.integers(5, -5, 4), ValueError, "high must be above low"),
    ("low below int32", lambda p: p.integers(-(1 << 31) - 1, 0, dtype=np.int32), ValueError, "low"),
    ("high above int32", lambda p: p.integers(0, (1 << 31) + 1, dtype=np.int32), ValueError, "high"),
    ("high above uint8 with endpoint", lambda p: p.integers(0, 256, dtype=np.uint8, endpoint=True), ValueError, "high"),
    ("negative uint64", lambda p: p.integers(-1, 5, dtype=np.uint64), ValueError, "low"),
    ("bool beyond 1", lambda p: p.integers(0, 3, dtype=bool), ValueError, "high"),
    ("empty range of one bound", lambda p: p.integers(0), ValueError, "high must be above low"),
    ("inverted range with endpoint", lambda p: p.integers(5, 4, endpoint=True), ValueError, "not be below"),
    ("float dtype for integers", lambda p: p.integers(0, 5, dtype=np.float64), TypeError, "integer dtype"),
    ("out of another integer dtype", lambda p: p.integers(0, 5, out=np.zeros(3, np.int32)), TypeError, "dtype"),
    ("out a list", lambda p: p.bits32(out=[0, 0]), TypeError, "numpy array or a device array"),
    ("float bounds", lambda p: p.integers(0.5, 3), TypeError, "whole number"),
    ("advance backwards", lambda p: p.advance(-1), ValueError, "n must lie"),
    ("advance by a float", lambda p: p.advance(1.0), TypeError, "whole number"),
    ("advance past the end", lambda p: p.advance(END - 9), ValueError, "end of the stream"),
    ("draw past the end", lambda p: p.advance(END - 12).bits32(3), ValueError, "end of the stream"),
]


@pytest.mark.parametrize("what,call,error,word", CASES, ids=[c[0] for c in CASES])
def test_bad_requests_raise_one_sentence_and_print_nothing(capfd, what, call, error, word):
    p = qorculib3.Philox(5, 10)
    with pytest.raises(error) as raised:
        call(p)
    message = str(raised.value)
    assert word in message and "\n" not in message, message
    assert p.offset in (10, END - 2), "a refused draw moves the stream only by what was asked before it"
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("seed,offset,error", [(-1, 0, ValueError), (END, 0, ValueError), (0, -1, ValueError),
                                                (0, END + 1, ValueError), (1.0, 0, TypeError), (True, 0, TypeError),
                                                ("7", 0, TypeError), (0, 2.0, TypeError)])
def test_a_stream_needs_a_seed_and_offset_in_range(seed, offset, error):
    with pytest.raises(error, match=r"^(seed|offset) must [^\n]*$"):
        qorculib3.Philox(seed, offset)


def test_a_refused_draw_leaves_out_untouched():
    out = np.full(4, 7.0)
    p = qorculib3.Philox(1, END - 3)
    with pytest.raises(ValueError, match="end of the stream"):
        p.random(out=out)
    assert (out == 7.0).all() and p.offset == END - 3


CORE_CASES = [
    # what, the call of the private module, the error
    ("past the end", lambda: _core.fill("randf", np.zeros(4, F32), 1, END - 3), ValueError),
    ("empty int32 range", lambda: _core.fill("randint", np.zeros(4, np.int32), 1, 0, 2, 2), ValueError),
    ("inverted int32 range", lambda: _core.fill("randint", np.zeros(4, np.int32), 1, 0, 5, -5), ValueError),
    ("inverted int64 range", lambda: _core.fill("randint64", np.zeros(4, np.int64), 1, 0, 5, 4), ValueError),
    ("another dtype", lambda: _core.fill("rand", np.zeros(4, F32), 1, 0), TypeError),
    ("not contiguous", lambda: _core.fill("randn", np.zeros(8)[::2], 1, 0), TypeError),
    ("read-only", lambda: _core.fill("rand", read_only(4), 1, 0), ValueError),
    ("unaligned", lambda: _core.fill("rand", unaligned(4, F64), 1, 0), ValueError),
    ("negative seed", lambda: _core.fill("u32", np.zeros(4, np.uint32), -1, 0), TypeError),
    ("float offset", lambda: _core.fill("u32", np.zeros(4, np.uint32), 1, 0.5), TypeError),
    ("bool seed", lambda: _core.fill("u32", np.zeros(4, np.uint32), True, 0), TypeError),
    ("no such variate", lambda: _core.fill("gamma", np.zeros(4), 1, 0), ValueError),
    ("a list for out", lambda: _core.fill("rand", [0.0], 1, 0), TypeError),
    ("null device address", lambda: _core.fill_device("rand", 0, 4, 1, 0, 0), ValueError),
    ("unaligned device address", lambda: _core.fill_device("rand", 4, 4, 1, 0, 0), ValueError),
    ("a string for a stream", lambda: _core.fill_device("rand", 8, 4, 1, 0, "s"), TypeError),
    ("not a DLPack capsule", lambda: _core.dlpack_address(object()), TypeError),
    ("a block of -1 bytes", lambda: _core.DeviceBlock(-1), TypeError),
]


@pytest.mark.parametrize("what,call,error", CORE_CASES, ids=[c[0] for c in CORE_CASES])
def test_the_extension_checks_its_own_requests_in_one_sentence(capfd, what, call, error):
    with pytest.raises(error) as raised:
        call()
    assert "\n" not in str(raised.value) and str(raised.value), str(raised.value)
    assert capfd.readouterr() == ("", "")


def test_every_public_name_has_a_docstring():
    names = [qorculib3, qorculib3.Philox, qorculib3.DeviceArray, qorculib3.tree_sum]
    names += [getattr(qorculib3.Philox, n) for n in dir(qorculib3.Philox) if not n.startswith("_")]
    names += [getattr(_core, n) for n in dir(_core) if not n.startswith("_")]
    assert all(o.__doc__ and o.__doc__.strip() for o in names), [o for o in names if not (o.__doc__ or "").strip()]
