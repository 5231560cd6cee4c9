"""qorculib3's counter-based random streams in numpy, bit for bit (see the module's docstring)."""

from typing import Literal, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt

from . import ndarray as ndarray

__all__ = ["Philox", "STREAM_LENGTH", "ndarray"]

STREAM_LENGTH: int
"""The number of elements of a stream, 2^64."""

_Size = Union[int, Sequence[int]]
_Float32 = Union[type[np.float32], np.dtype[np.float32], Literal["float32", "f4"]]
_Float64 = Union[type[np.float64], np.dtype[np.float64], Literal["float64", "f8"], None]
_Out = TypeVar("_Out", bound=npt.NDArray[np.floating])

class Philox:
    """A position in the counter-based Philox4x32-10 stream of a 64-bit seed."""

    def __init__(self, seed: int, offset: int = 0) -> None:
        """The stream of seed (0 <= seed < 2^64), at element offset (0 <= offset <= 2^64)."""
    @property
    def seed(self) -> int:
        """The seed, 0 <= seed < 2^64."""
    @property
    def offset(self) -> int:
        """The position of the next element drawn, 0 <= offset <= 2^64."""
    def advance(self, n: int) -> "Philox":
        """Moves n >= 0 elements ahead without drawing them; returns self."""
    @overload
    def random(self, size: None = None, dtype: _Float64 = ..., out: None = None) -> np.float64:
        """One uniform double in (0, 1] (hbuff_philox_rand)."""
    @overload
    def random(self, size: None = None, *, dtype: _Float32, out: None = None) -> np.float32:
        """One uniform float in (0, 1] (hbuff_philox_randf)."""
    @overload
    def random(self, size: _Size, dtype: _Float64 = ..., out: None = None) -> npt.NDArray[np.float64]:
        """Uniform doubles in (0, 1] of shape size (hbuff_philox_rand)."""
    @overload
    def random(self, size: _Size, dtype: _Float32, out: None = None) -> npt.NDArray[np.float32]:
        """Uniform floats in (0, 1] of shape size (hbuff_philox_randf)."""
    @overload
    def random(self, size: Optional[_Size] = None, dtype: Union[_Float32, _Float64] = ..., *, out: _Out) -> _Out:
        """Fills out, C-contiguous of dtype, with uniform values in (0, 1] and returns it."""
    @overload
    def standard_normal(self, size: None = None, dtype: _Float64 = ..., out: None = None) -> np.float64:
        """One standard normal double (hbuff_philox_randn)."""
    @overload
    def standard_normal(self, size: None = None, *, dtype: _Float32, out: None = None) -> np.float32:
        """One standard normal float (hbuff_philox_randnf)."""
    @overload
    def standard_normal(self, size: _Size, dtype: _Float64 = ..., out: None = None) -> npt.NDArray[np.float64]:
        """Standard normal doubles of shape size (hbuff_philox_randn)."""
    @overload
    def standard_normal(self, size: _Size, dtype: _Float32, out: None = None) -> npt.NDArray[np.float32]:
        """Standard normal floats of shape size (hbuff_philox_randnf)."""
    @overload
    def standard_normal(self, size: Optional[_Size] = None, dtype: Union[_Float32, _Float64] = ..., *,
                        out: _Out) -> _Out:
        """Fills out, C-contiguous of dtype, with standard normal values and returns it."""
    @overload
    def integers(self, low: int, high: int, size: None = None) -> np.int32:
        """One int32 in [low, high) (hbuff_philox_randint)."""
    @overload
    def integers(self, low: int, high: int, size: _Size) -> npt.NDArray[np.int32]:
        """int32 values in [low, high) of shape size (hbuff_philox_randint)."""
    @overload
    def bits32(self, size: None = None) -> np.uint32:
        """One 32-bit word of the stream (hbuff_philox_u32)."""
    @overload
    def bits32(self, size: _Size) -> npt.NDArray[np.uint32]:
        """The stream's 32-bit words of shape size (hbuff_philox_u32)."""
