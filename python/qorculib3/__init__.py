"""qorculib3's counter-based random streams in numpy, bit for bit.

``Philox(seed, offset)`` draws the library's Philox4x32-10 stream of a 64-bit seed in its standard
layout (that of the CUDA toolkit's PHILOX4_32_10 generator): element i of a draw is element
offset + i of the stream, exactly what the library's fills ``hbuff_philox_*`` and
``dbuff_philox_*`` write at index i for that seed and offset: every variate, normals included,
has the same bits on the host, on a GPU and here. The draws run in the library's threaded host
fills with the GIL released, or, into a device array (``__cuda_array_interface__`` or DLPack), in
its device fills on the array's stream.

``Philox`` is also a numpy bit generator: ``numpy.random.Generator(Philox(seed))`` runs every
numpy distribution on the same stream, from the same position. Mind the uniforms:
``Philox.random()`` is in (0, 1] (the library's fills), ``Generator.random()`` in [0, 1)
(numpy's conversion of a 64-bit draw).

``qorculib3.ndarray`` reads the library's ndarray files; ``tree_sum`` is the library's tree
reduction; ``DeviceArray`` a small array in device memory.
"""

from __future__ import annotations

import operator
import threading
from typing import Any, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import _core, ndarray

__all__ = ["Philox", "DeviceArray", "tree_sum", "STREAM_LENGTH", "JUMP", "ndarray"]

#: The number of elements of a stream: positions run from 0 to 2^64 - 1.
STREAM_LENGTH = 1 << 64
#: The elements that ``Philox.jumped(1)`` skips: 2^48, so that a stream holds 65536 jumps.
JUMP = 1 << 48

_Size = Optional[Union[int, Sequence[int]]]

_STATE_NAME = "qorculib3.Philox"
_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1
_INT64_MIN, _INT64_MAX = -(1 << 63), (1 << 63) - 1

# Each float method's variates by dtype: the names of the library's fills (_core.variates()).
_FLOAT_VARIATES = {
    "random": {np.dtype(np.float32): "randf", np.dtype(np.float64): "rand"},
    "standard_normal": {np.dtype(np.float32): "randnf", np.dtype(np.float64): "randn"},
}
_INTEGER_DTYPES = tuple(np.dtype(t) for t in (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16,
                                              np.uint32, np.uint64, np.bool_))
_DLPACK_CUDA, _DLPACK_CUDA_MANAGED, _DLPACK_CPU = 2, 13, 1


# ---- arguments --------------------------------------------------------------------------------------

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


def _dtype_of(dtype, allowed, what):
    """numpy's dtype for dtype, or TypeError when it is not one of allowed (what names them)."""
    try:
        dtype = np.dtype(dtype)
    except TypeError:
        raise TypeError(f"dtype must be {what}, not {dtype!r}") from None
    if dtype not in allowed:
        raise TypeError(f"dtype must be {what}, not {dtype}")
    return dtype


def _check_element_type(found, dtype):
    """Refuses an out whose elements are not dtype's, byte-swapped ones with a word of their own."""
    if found.newbyteorder("=") == dtype and not found.isnative:
        raise TypeError(f"out holds byte-swapped {dtype} ({found.str}): pass an array in this machine's byte order")
    if found != dtype:
        raise TypeError(f"out has dtype {found}, but the draw is of dtype {dtype}: pass dtype={found} or an out of {dtype}")


def _check_shape(shape, found):
    if shape is not None and shape != found:
        raise ValueError(f"size {shape} does not match the shape {found} of out")


# ---- where a draw goes ------------------------------------------------------------------------------

class _HostTarget:
    """A numpy array, filled by the host fills."""

    device = False

    def __init__(self, array):
        self.array, self.size = array, array.size

    def fill(self, variate, seed, offset, low, high):
        _core.fill(variate, self.array, seed, offset, low, high)


class _DeviceTarget:
    """count elements at a device address, filled by the device fills on a stream."""

    device = True

    def __init__(self, address, size, stream):
        self.address, self.size, self.stream = address, size, stream

    def fill(self, variate, seed, offset, low, high):
        _core.fill_device(variate, self.address, self.size, seed, offset, self.stream, low, high)


def _host_target(out, shape, dtype):
    _check_element_type(out.dtype, dtype)
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    if not out.flags.aligned or out.ctypes.data % dtype.itemsize:
        raise ValueError(f"out is not aligned for {dtype}: pass an array whose address is a multiple of {dtype.itemsize}")
    _check_shape(shape, out.shape)
    return _HostTarget(out)


def _c_strides(shape, itemsize):
    strides, step = [], itemsize
    for d in reversed(shape):
        strides.append(step)
        step *= d
    return tuple(reversed(strides))


def _cuda_array_target(interface, shape, dtype, writing=True):
    """The target of a __cuda_array_interface__ (version 2 or 3; its stream, where given, honoured)."""
    if interface.get("version", 0) < 2:
        raise ValueError("out's __cuda_array_interface__ must be of version 2 or later")
    found, extents = np.dtype(interface["typestr"]), tuple(interface["shape"])
    _check_element_type(found, dtype)
    strides = interface.get("strides")
    if strides is not None and any(e > 1 for e in extents) and tuple(strides) != _c_strides(extents, found.itemsize):
        raise ValueError("out must be C-contiguous")
    address, read_only = interface["data"]
    if read_only and writing:
        raise ValueError("out must be writeable")
    if address % dtype.itemsize:
        raise ValueError(f"out is not aligned for {dtype}: pass an array whose address is a multiple of {dtype.itemsize}")
    if interface.get("mask") is not None:
        raise ValueError("out must have no mask")
    _check_shape(shape, extents)
    stream = interface.get("stream")  # None: no order asked for; 1 the legacy, 2 the per-thread stream
    if stream == 0:
        raise ValueError("out's stream is 0, which the interface does not allow: 1 names the legacy default stream")
    return _DeviceTarget(address, int(np.prod(extents, dtype=np.int64)), 0 if stream is None else stream)


def _dlpack_target(out, shape, dtype):
    """The target of a DLPack device tensor, exported for the legacy default stream that the fill takes."""
    device_type, _ = out.__dlpack_device__()
    if device_type == _DLPACK_CPU:
        return _host_target(np.from_dlpack(out), shape, dtype)
    if device_type not in (_DLPACK_CUDA, _DLPACK_CUDA_MANAGED):
        raise ValueError(f"out is a DLPack tensor on a device of type {device_type}, neither host nor CUDA memory")
    address, count, typestr = _core.dlpack_address(out.__dlpack__(stream=1))
    _check_element_type(np.dtype(typestr), dtype)
    if shape is not None and int(np.prod(shape, dtype=np.int64)) != count:
        raise ValueError(f"size {shape} does not match the {count} elements of out")
    return _DeviceTarget(address, count, 0)


def _target(shape, dtype, out):
    """Where a draw goes: out (a numpy array or a device array), checked against size and dtype, or a
    new array; the object to return, and whether a scalar is asked."""
    if out is None:
        array = np.empty(() if shape is None else shape, dtype=dtype)
        return _HostTarget(array), array, shape is None
    if isinstance(out, np.ndarray):
        return _host_target(out, shape, dtype), out, False
    if hasattr(out, "__cuda_array_interface__"):
        return _cuda_array_target(out.__cuda_array_interface__, shape, dtype), out, False
    if hasattr(out, "__dlpack__") and hasattr(out, "__dlpack_device__"):
        return _dlpack_target(out, shape, dtype), out, False
    raise TypeError(f"out must be a numpy array or a device array (__cuda_array_interface__ or __dlpack__), "
                    f"not {type(out).__name__}")


# ---- the integers' plan ---------------------------------------------------------------------------

def _integer_bounds(low, high, dtype, endpoint):
    """[low, last] of a draw of integers as numpy's Generator.integers takes them."""
    low = _whole_number(low, "low")
    if high is None:
        low, high = 0, low
    high = _whole_number(high, "high")
    last = high if endpoint else high - 1
    least, most = (0, 1) if dtype == np.bool_ else (int(np.iinfo(dtype).min), int(np.iinfo(dtype).max))
    if low < least:
        raise ValueError(f"low must be at least {least} for {dtype}, not {low}")
    if last > most:
        raise ValueError(f"high must be at most {most + (not endpoint)} for {dtype}, not {high}")
    if last < low:
        raise ValueError(f"high must be above low (low {low}, high {high})" if not endpoint
                         else f"high must not be below low (low {low}, high {high})")
    return low, last


# ---- the generator --------------------------------------------------------------------------------

def _restore(seed, offset, end):
    """A Philox at the given position (for pickle)."""
    p = Philox(seed, offset)
    p._end = end
    return p


class Philox:
    """A position in the counter-based Philox4x32-10 stream of a 64-bit seed, and a numpy bit generator.

    Each draw returns the next elements of the stream and moves ``offset`` past them, so two draws
    of n elements give what one draw of 2n would. Element i of a draw at offset o is element o + i
    of the stream: the value the library's fill of the same variate writes at index i when given
    offset o. A stream has 2^64 elements; a draw that would pass its end (or the end of the part
    that ``spawn`` left this generator) raises ValueError. Draws from several threads take
    disjoint parts of the stream.

    As numpy's bit generator (``numpy.random.Generator(p)``) it draws the same words from the same
    position: its 32-bit draw is the next word (``bits32``), its 64-bit draw the next two words,
    the first as the low 32 bits (so on a little-endian machine ``bits32(2 n).view(numpy.uint64)``),
    its double ``(x >> 11) * 2^-53`` of a 64-bit draw x, in [0, 1). numpy's draws cannot raise: at
    the end of the stream they go on from element 0, and they do not stop at the end of a spawned
    part. ``lock`` is held by every draw, numpy's and the package's.
    """

    def __init__(self, seed: int, offset: int = 0) -> None:
        """The stream of ``seed`` (0 <= seed < 2^64), at element ``offset`` (0 <= offset <= 2^64)."""
        seed = _in_range(seed, "seed", 0, STREAM_LENGTH - 1, "[0, 2^64 - 1]")
        offset = _in_range(offset, "offset", 0, STREAM_LENGTH, "[0, 2^64]")
        self._position = _core.StreamPosition(seed, offset % STREAM_LENGTH, offset == STREAM_LENGTH)
        self._end = STREAM_LENGTH
        #: The lock that numpy's Generator and the package's draws hold while they move the position.
        self.lock = threading.Lock()

    # -- numpy's bit generator interface --

    @property
    def capsule(self):
        """numpy's ``bitgen_t`` of this stream position, in a capsule named "BitGenerator"."""
        return self._position.capsule

    def random_raw(self, size: _Size = None, output: bool = True) -> Union[int, npt.NDArray[np.uint64], None]:
        """numpy's raw draws: 64-bit values of two words each, the first the low half, as uint64.

        ``size`` as for ``random``; with ``output=False`` the stream moves as far and None is returned.
        """
        shape = _shape_of(size)
        n = 1 if shape is None else int(np.prod(shape, dtype=np.int64))
        words = self.bits32(2 * n).astype(np.uint64)
        if not output:
            return None
        raw = words[0::2] | (words[1::2] << np.uint64(32))
        return int(raw[0]) if shape is None else raw.reshape(shape)

    # -- position and state --

    @property
    def seed(self) -> int:
        """The seed, 0 <= seed < 2^64."""
        return self._position.seed

    @property
    def offset(self) -> int:
        """The position of the next element drawn, 0 <= offset <= 2^64."""
        return STREAM_LENGTH if self._position.at_end else self._position.position

    def _move_to(self, offset):
        self._position.set(self.seed, offset % STREAM_LENGTH, offset == STREAM_LENGTH)

    @property
    def state(self) -> dict:
        """The generator's state as numpy's bit generators give theirs:
        ``{"bit_generator": "qorculib3.Philox", "state": {"seed": s, "offset": o, "end": e}}``, e the
        end of its part of the stream (2^64 unless ``spawn`` gave it less). Setting it moves the
        generator there; ``Philox(s, o)`` is the same position (with e = 2^64)."""
        with self.lock:
            return {"bit_generator": _STATE_NAME, "state": {"seed": self.seed, "offset": self.offset, "end": self._end}}

    @state.setter
    def state(self, value: dict) -> None:
        if not isinstance(value, dict) or value.get("bit_generator") != _STATE_NAME:
            name = value.get("bit_generator") if isinstance(value, dict) else type(value).__name__
            raise ValueError(f"state must be a state of {_STATE_NAME} (a dict as state gives), not of {name!r}")
        inner = value.get("state")
        if not isinstance(inner, dict) or set(inner) != {"seed", "offset", "end"} or set(value) != {"bit_generator", "state"}:
            raise ValueError("state must be a dict as state gives: {'bit_generator', 'state': {'seed', 'offset', 'end'}}")
        seed = _in_range(inner["seed"], "the state's seed", 0, STREAM_LENGTH - 1, "[0, 2^64 - 1]")
        end = _in_range(inner["end"], "the state's end", 0, STREAM_LENGTH, "[0, 2^64]")
        offset = _in_range(inner["offset"], "the state's offset", 0, end, f"[0, its end {end}]")
        with self.lock:
            self._position.set(seed, offset % STREAM_LENGTH, offset == STREAM_LENGTH)
            self._end = end

    def __reduce__(self):
        with self.lock:
            return _restore, (self.seed, self.offset, self._end)

    def __repr__(self) -> str:
        """Philox(seed=..., offset=...): the stream's seed and its position now (and a spawned part's end)."""
        end = "" if self._end == STREAM_LENGTH else f", end={self._end}"
        return f"Philox(seed={self.seed}, offset={self.offset}{end})"

    def _take(self, n):
        """Reserves the next n elements and returns the offset of the first."""
        with self.lock:
            start = self.offset
            if n > self._end - start:
                where = "the stream (2^64)" if self._end == STREAM_LENGTH else f"this generator's part of the stream ({self._end})"
                raise ValueError(f"drawing {n} elements at offset {start} would pass the end of {where}")
            self._move_to(start + n)
        return start

    def advance(self, n: int) -> Philox:
        """Moves ``n`` >= 0 elements ahead without drawing them, as a draw of n elements would; returns self."""
        self._take(_in_range(n, "n", 0, STREAM_LENGTH, "[0, 2^64]"))
        return self

    # -- splitting --

    def jumped(self, jumps: int = 1) -> Philox:
        """A new generator ``jumps`` * JUMP (2^48) elements ahead of this one, which does not move: its
        draws are those elements of one long draw of the stream."""
        jumps = _in_range(jumps, "jumps", 0, STREAM_LENGTH, "[0, 2^64]")
        with self.lock:
            offset, end = self.offset + jumps * JUMP, self._end
        if offset > end:
            raise ValueError(f"{jumps} jumps from offset {self.offset} pass the end of the stream ({end})")
        return _restore(self.seed, offset, end)

    def spawn(self, n_children: int) -> list[Philox]:
        """n generators on disjoint parts of this one's stream, numpy's spawn for a counter-based stream.

        What is left of this generator's part, from its offset o to its end e (2^64 at first), is
        cut into n + 1 parts of q = (e - o) // (n + 1) elements: this one keeps [o, o + q), child j
        (from 0) draws [o + (j + 1) q, o + (j + 2) q), the last child up to e. So every draw of a
        child is the same element of one long draw of the stream, and no two of them, or the
        parent, draw the same element (numpy's own draws excepted: they do not stop at a part's end).
        """
        n = _in_range(n_children, "n_children", 1, STREAM_LENGTH, "[1, 2^64]")
        with self.lock:
            start, end = self.offset, self._end
            share = (end - start) // (n + 1)
            if share == 0:
                raise ValueError(f"{end - start} elements left cannot be shared by this generator and {n} children")
            self._end = start + share
        starts = [start + (j + 1) * share for j in range(n)]
        return [_restore(self.seed, s, s + share if j < n - 1 else end) for j, s in enumerate(starts)]

    # -- draws --

    def _fill(self, target, variate, low=0, high=0):
        """Fills the target with the variate's next target.size elements."""
        start = self._take(target.size)
        if target.size:  # an empty draw at the stream's end has no position below 2^64 to give
            target.fill(variate, self.seed, start, low, high)

    def _draw(self, variate, size, dtype, out, low=0, high=0):
        """A draw of the variate into out or a new array of size."""
        target, result, scalar = _target(_shape_of(size), dtype, out)
        self._fill(target, variate, low, high)
        return result[()] if scalar else result

    def random(self, size: _Size = None, dtype: npt.DTypeLike = np.float64, out: Any = None) -> Any:
        """Uniform values in (0, 1]: float32 as hbuff_philox_randf draws them, float64 as hbuff_philox_rand.

        (numpy's ``Generator(p).random()`` is in [0, 1): it converts 64-bit draws.) ``size`` is None
        (one scalar), an int or a tuple; ``out``, when given, is a C-contiguous, aligned array of
        ``dtype`` in this machine's byte order (and of shape ``size`` if that is given too), a numpy
        array or a device array (``__cuda_array_interface__`` or ``__dlpack__``), filled and returned.
        """
        dtype = _dtype_of(dtype, _FLOAT_VARIATES["random"], "numpy.float32 or numpy.float64")
        return self._draw(_FLOAT_VARIATES["random"][dtype], size, dtype, out)

    def standard_normal(self, size: _Size = None, dtype: npt.DTypeLike = np.float64, out: Any = None) -> Any:
        """Standard normal values: float32 as hbuff_philox_randnf draws them, float64 as hbuff_philox_randn.

        Elements 2j and 2j + 1 of the stream are one Box-Muller pair; an element is the same
        whether its partner is drawn with it or not. The transform takes the library's own
        logarithm, sine and cosine, so a GPU's fill gives the same bits. ``size`` and ``out`` as
        for ``random``.
        """
        dtype = _dtype_of(dtype, _FLOAT_VARIATES["standard_normal"], "numpy.float32 or numpy.float64")
        return self._draw(_FLOAT_VARIATES["standard_normal"][dtype], size, dtype, out)

    def bits32(self, size: _Size = None, out: Any = None) -> Any:
        """The stream's 32-bit words themselves, as uint32 (hbuff_philox_u32); ``size`` and ``out`` as for ``random``."""
        return self._draw("u32", size, np.dtype(np.uint32), out)

    def integers(self, low: int, high: Optional[int] = None, size: _Size = None, dtype: npt.DTypeLike = np.int64,
                 endpoint: bool = False, out: Any = None) -> Any:
        """Integers in [low, high), or [low, high] with ``endpoint``, as numpy's Generator.integers
        takes its arguments: ``high=None`` draws from [0, low); any range within the dtype (int8 to
        uint64, or bool) up to the whole of it.

        int32 draws whose range fits hbuff_philox_randint's (high at most 2^31 - 1) are its elements:
        ``low + ((w * (high - low)) >> 32)`` of each word w for widths up to 2^31; every other draw is
        hbuff_philox_randint64's over [low, last] (one Philox block per element, bias below 2^-64),
        converted to the dtype. ``size`` and ``out`` as for ``random``; a device ``out`` takes int32
        (of randint's ranges), int64 or uint64 (of ranges that do not straddle 2^63).
        """
        dtype = _dtype_of(dtype, _INTEGER_DTYPES, "an integer dtype (int8 to uint64) or bool")
        low, last = _integer_bounds(low, high, dtype, endpoint)
        if dtype == np.int32 and last < _INT32_MAX:
            return self._draw("randint", size, dtype, out, low, last + 1)
        target, result, scalar = _target(_shape_of(size), dtype, out)
        # randint64's int64 bits are the values of int64 draws, and of uint64 draws within one half of [0, 2^64).
        if dtype == np.int64 or (dtype == np.uint64 and (last <= _INT64_MAX or low > _INT64_MAX)):
            wrapped = [b - STREAM_LENGTH if b > _INT64_MAX else b for b in (low, last)]
            self._fill(target if target.device else _HostTarget(target.array.view(np.int64)), "randint64", *wrapped)
        elif target.device:
            raise TypeError(f"a device out of integers takes int32 (of ranges up to 2^31 - 1 wide), int64 or uint64 "
                            f"(of ranges below 2^63 or from 2^63 on), not this draw of {dtype}")
        else:  # randint64 over the range moved down by shift, then moved back and converted
            shift = 1 << 63 if dtype == np.uint64 else 0
            values = np.empty(target.array.shape, np.int64)
            self._fill(_HostTarget(values), "randint64", low - shift, last - shift)
            target.array[...] = values.view(np.uint64) ^ np.uint64(shift) if shift else values.astype(dtype)
        return result[()] if scalar else result


# ---- arrays and reductions ------------------------------------------------------------------------

_DEVICE_DTYPES = tuple(np.dtype(t) for t in (np.uint32, np.float32, np.float64, np.int32, np.int64, np.uint64))


class DeviceArray:
    """A C-contiguous array in device memory (on the host backend a block of the library's stand-in
    for the CUDA runtime), with ``__cuda_array_interface__`` (version 3) and ``__dlpack__``, so that
    draws into ``out=`` run the device fills on it. ``stream``, a stream handle, is the stream that
    its interface names (None: the legacy default stream)."""

    def __init__(self, shape: _Size, dtype: npt.DTypeLike = np.float64, stream: Optional[int] = None) -> None:
        self.shape = _shape_of(shape) or ()
        self.dtype = _dtype_of(dtype, _DEVICE_DTYPES, "uint32, float32, float64, int32, int64 or uint64")
        self.size = int(np.prod(self.shape, dtype=np.int64))
        self.stream = stream
        self._block = _core.DeviceBlock(self.size * self.dtype.itemsize)

    @classmethod
    def from_host(cls, array: npt.ArrayLike, stream: Optional[int] = None) -> DeviceArray:
        """A device array holding a copy of the numpy array."""
        array = np.ascontiguousarray(array)
        d = cls(array.shape, array.dtype, stream)
        d._block.copy_from(array)
        return d

    def get(self) -> np.ndarray:
        """The elements, copied to a new numpy array (after the legacy default stream's work)."""
        host = np.empty(self.shape, self.dtype)
        self._block.copy_to(host)
        return host

    @property
    def __cuda_array_interface__(self):
        return {"shape": self.shape, "typestr": self.dtype.str, "data": (self._block.address, False), "version": 3,
                "strides": None, "stream": self.stream}

    def __dlpack__(self, stream=None, max_version=None, dl_device=None, copy=None):
        """A DLPack capsule of the array (its work is in order with every stream: nothing pending)."""
        return self._block.dlpack(self, self.dtype.str, self.shape)

    def __dlpack_device__(self):
        return (_DLPACK_CUDA, 0)

    def __repr__(self):
        return f"DeviceArray(shape={self.shape}, dtype={self.dtype})"


def tree_sum(a: Any) -> np.generic:
    """The library's tree sum of the elements of ``a`` (float32, float64 or int32): a numpy array by
    hbuff_tree_sum, a device array (``__cuda_array_interface__`` or DLPack) by dbuff_tree_sum on its
    stream; the same bits either way, as a numpy scalar of a's dtype."""
    allowed, what = (np.dtype(np.float32), np.dtype(np.float64), np.dtype(np.int32)), "float32, float64 or int32"
    if isinstance(a, np.ndarray) or (hasattr(a, "__dlpack_device__") and a.__dlpack_device__()[0] == _DLPACK_CPU):
        a = np.asarray(a) if isinstance(a, np.ndarray) else np.from_dlpack(a)
        dtype = _dtype_of(a.dtype.newbyteorder("="), allowed, what)
        return dtype.type(_core.tree_sum_host(np.require(a, dtype, ["C", "A"])))
    if hasattr(a, "__cuda_array_interface__"):
        interface = a.__cuda_array_interface__
        dtype = _dtype_of(np.dtype(interface["typestr"]), allowed, what)
        target = _cuda_array_target(interface, None, dtype, writing=False)
    elif hasattr(a, "__dlpack__") and hasattr(a, "__dlpack_device__"):
        address, count, typestr = _core.dlpack_address(a.__dlpack__(stream=1))
        dtype = _dtype_of(np.dtype(typestr), allowed, what)
        target = _DeviceTarget(address, count, 0)
    else:
        raise TypeError(f"tree_sum takes a numpy array or a device array, not {type(a).__name__}")
    return dtype.type(_core.tree_sum_device(target.address, target.size, dtype.str, target.stream))
