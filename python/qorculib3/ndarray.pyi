"""Reader for ndarray files, the minimal binary array format that qorculib3 writes."""

import os
from dataclasses import dataclass
from typing import List, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

class NdarrayError(ValueError):
    """A file that is truncated or whose header does not fit its contents."""

@dataclass
class Record:
    """One record: its extents as stored, its elements and its byte offset in the file."""

    shape: Tuple[int, ...]
    data: np.ndarray
    offset: int
    @property
    def empty(self) -> bool:
        """Whether the record holds no element."""

def parse(buf: bytes, dtype: npt.DTypeLike, path: str = ...) -> List[Record]:
    """Parses every record of the bytes buf with elements of numpy type dtype."""
def read(path: Union[str, os.PathLike[str]], dtype: npt.DTypeLike) -> List[Record]:
    """Every record of the ndarray file at path, with elements of numpy type dtype."""
def summary(record: Record) -> str:
    """One line: shape, min, max, mean and standard deviation of a record."""
def main(argv: Sequence[str]) -> None:
    """The command line: one summary line per record, or one line saying why the file is refused."""
