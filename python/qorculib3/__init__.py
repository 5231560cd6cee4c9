"""qorculib3's counter-based random streams in numpy, bit for bit.

``Philox(seed, offset)`` draws the library's Philox4x32-10 stream of a 64-bit seed in its standard
layout (that of the CUDA toolkit's PHILOX4_32_10 generator): element i of a draw is element
offset + i of the stream, exactly what the library's fills ``hbuff_philox_*`` and
``dbuff_philox_*`` write at index i for that seed and offset: every variate, normals included,
has the same bits on the host, on a GPU and here. The draws run in the library's
threaded host fills with the GIL released. ``qorculib3.ndarray`` reads the library's ndarray
files.
"""

import operator
import threading

import numpy as np

from . import _core, ndarray

__all__ = ["Philox", "STREAM_LENGTH", "ndarray"]

#: The number of elements of a stream: positions run from 0 to 2^64 - 1.
STREAM_LENGTH = 1 << 64

_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1
_FLOAT_FILLS = {
    "random": {np.dtype(np.float32): _core.randf, np.dtype(np.float64): _core.rand},
    "standard_normal": {np.dtype(np.float32): _core.randnf, np.dtype(np.float64): _core.randn},
}


def _whole_number(value, name):
    """value as a Python int, or TypeError when it is not a whole number (bool included)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a whole number, not a bool")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}") from None


def _in_range(value, name, low, high, bounds):
    """The whole number value, or ValueError when it lies outside [low, high] (bounds names them)."""
    value = _whole_number(value, name)
    if not low <= value <= high:
        raise ValueError(f"{name} must lie in {bounds}, not {value}")
    return value


def _shape_of(size):
    """The shape that size (None, an int or a tuple of ints) asks for; None asks for a scalar."""
    if size is None:
        return None
    dims = tuple(size) if isinstance(size, (tuple, list)) else (size,)
    shape = tuple(_whole_number(d, "size") for d in dims)
    if any(d < 0 for d in shape):
        raise ValueError(f"size must not be negative, got {size!r}")
    return shape


def _output(size, dtype, out):
    """The array to fill: out, checked against size and dtype, or a new one; and whether a scalar is asked."""
    shape = _shape_of(size)
    if out is None:
        return np.empty(() if shape is None else shape, dtype=dtype), shape is None
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"out has dtype {out.dtype}, but the draw is of dtype {dtype}: pass dtype={out.dtype} or an out of {dtype}")
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    if shape is not None and shape != out.shape:
        raise ValueError(f"size {shape} does not match the shape {out.shape} of out")
    return out, False


class Philox:
    """A position in the counter-based Philox4x32-10 stream of a 64-bit seed.

    Each draw returns the next elements of the stream and moves ``offset`` past them, so two draws
    of n elements give what one draw of 2n would. Element i of a draw at offset o is element o + i
    of the stream: the value the library's fill of the same variate writes at index i when given
    offset o. A stream has 2^64 elements; a draw that would pass its end raises ValueError.
    Draws from several threads take disjoint parts of the stream.
    """

    def __init__(self, seed, offset=0):
        """The stream of ``seed`` (0 <= seed < 2^64), at element ``offset`` (0 <= offset <= 2^64)."""
        self._seed = _in_range(seed, "seed", 0, STREAM_LENGTH - 1, "[0, 2^64 - 1]")
        self._offset = _in_range(offset, "offset", 0, STREAM_LENGTH, "[0, 2^64]")
        self._lock = threading.Lock()

    @property
    def seed(self):
        """The seed, 0 <= seed < 2^64."""
        return self._seed

    @property
    def offset(self):
        """The position of the next element drawn, 0 <= offset <= 2^64."""
        return self._offset

    def __repr__(self):
        """Philox(seed=..., offset=...): the stream's seed and its position now."""
        return f"Philox(seed={self._seed}, offset={self._offset})"

    def _take(self, n):
        """Reserves the next n elements and returns the offset of the first."""
        with self._lock:
            start = self._offset
            if n > STREAM_LENGTH - start:
                raise ValueError(f"drawing {n} elements at offset {start} would pass the end of the stream (2^64)")
            self._offset = start + n
        return start

    def advance(self, n):
        """Moves ``n`` >= 0 elements ahead without drawing them, as a draw of n elements would; returns self."""
        self._take(_in_range(n, "n", 0, STREAM_LENGTH, "[0, 2^64]"))
        return self

    def _draw(self, fill, out, *parameters):
        """Fills out with the next out.size elements by fill(out, *parameters, seed, offset)."""
        start = self._take(out.size)
        if out.size:  # an empty draw at the stream's end has no position below 2^64 to give
            fill(out.reshape(-1), *parameters, self._seed, start)

    def _float_draw(self, variate, size, dtype, out):
        """A draw of "random" or "standard_normal" in float32 or float64."""
        try:
            dtype = np.dtype(dtype)
        except TypeError:
            raise TypeError(f"dtype must be numpy.float32 or numpy.float64, not {dtype!r}") from None
        fill = _FLOAT_FILLS[variate].get(dtype)
        if fill is None:
            raise TypeError(f"dtype must be numpy.float32 or numpy.float64, not {dtype}")
        array, scalar = _output(size, dtype, out)
        self._draw(fill, array)
        return array[()] if scalar else array

    def random(self, size=None, dtype=np.float64, out=None):
        """Uniform values in (0, 1]: float32 as hbuff_philox_randf draws them, float64 as hbuff_philox_rand.

        ``size`` is None (one scalar), an int or a tuple; ``out``, when given, is a C-contiguous
        array of ``dtype`` (and of shape ``size`` if that is given too), filled and returned.
        """
        return self._float_draw("random", size, dtype, out)

    def standard_normal(self, size=None, dtype=np.float64, out=None):
        """Standard normal values: float32 as hbuff_philox_randnf draws them, float64 as hbuff_philox_randn.

        Elements 2j and 2j + 1 of the stream are one Box-Muller pair; an element is the same
        whether its partner is drawn with it or not. The transform takes the library's own
        logarithm, sine and cosine, so a GPU's fill gives the same bits. ``size`` and ``out`` as
        for ``random``.
        """
        return self._float_draw("standard_normal", size, dtype, out)

    def integers(self, low, high, size=None):
        """int32 values in [low, high), as hbuff_philox_randint draws them: low + ((w * (high - low)) >> 32) of each word w.

        -2^31 <= low < high <= 2^31 - 1; ``size`` as for ``random``.
        """
        low = _in_range(low, "low", _INT32_MIN, _INT32_MAX, "[-2^31, 2^31 - 1]")
        high = _in_range(high, "high", _INT32_MIN, _INT32_MAX, "[-2^31, 2^31 - 1]")
        if high <= low:
            raise ValueError(f"high must be above low (low {low}, high {high})")
        array, scalar = _output(size, np.int32, None)
        self._draw(_core.randint, array, low, high)
        return array[()] if scalar else array

    def bits32(self, size=None):
        """The stream's 32-bit words themselves, as uint32 (hbuff_philox_u32); ``size`` as for ``random``."""
        array, scalar = _output(size, np.uint32, None)
        self._draw(_core.u32, array)
        return array[()] if scalar else array
