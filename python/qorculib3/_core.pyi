"""The library's counter-based host fills (hbuff_philox_*) over C-contiguous numpy buffers."""

import numpy as np
import numpy.typing as npt

def u32(out: npt.NDArray[np.uint32], seed: int, offset: int) -> None:
    """Fills out with the words offset, offset + 1, ... of the seed's stream (hbuff_philox_u32)."""
def randf(out: npt.NDArray[np.float32], seed: int, offset: int) -> None:
    """Fills out with uniform floats in (0, 1] (hbuff_philox_randf)."""
def rand(out: npt.NDArray[np.float64], seed: int, offset: int) -> None:
    """Fills out with uniform doubles in (0, 1] (hbuff_philox_rand)."""
def randnf(out: npt.NDArray[np.float32], seed: int, offset: int) -> None:
    """Fills out with standard normal floats (hbuff_philox_randnf)."""
def randn(out: npt.NDArray[np.float64], seed: int, offset: int) -> None:
    """Fills out with standard normal doubles (hbuff_philox_randn)."""
def randint(out: npt.NDArray[np.int32], low: int, high: int, seed: int, offset: int) -> None:
    """Fills out with integers in [low, high), high > low (hbuff_philox_randint)."""
