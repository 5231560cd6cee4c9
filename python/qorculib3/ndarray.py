"""Reader for ndarray files, the minimal binary array format that qorculib3 writes.

A file is a sequence of records, back to back, in the host's byte order (little-endian here):

    int32 ndims
    int32 extents[ndims]          (only when ndims > 0)
    T     elements[count]         (only when ndims > 0 and every extent is > 0)

The record does not name its element type, so the caller gives it (numpy.float32 for the
library's float buffers, numpy.int32 for its int buffers). Two quirks of the writer are kept as
they are: a record with ndims <= 0 holds no element at all (the writer requires one element but
does not store it), and a record with an extent <= 0 holds no elements. Elements are returned in
file order, reshaped in C order (last extent fastest) when the extents allow it.
"""

from dataclasses import dataclass
import math
import sys

import numpy as np


class NdarrayError(ValueError):
    """A file that is truncated or whose header does not fit its contents."""


@dataclass
class Record:
    """One record: its extents as stored, its elements and its byte offset in the file."""

    shape: tuple      # the extents exactly as stored (may hold 0 or negative values)
    data: np.ndarray  # the elements; reshaped to `shape` when every extent is > 0
    offset: int       # byte offset of the record in the file

    @property
    def empty(self):
        """Whether the record holds no element."""
        return self.data.size == 0


def _int32(buf, offset, count, path):
    end = offset + 4 * count
    if end > len(buf):
        raise NdarrayError(f"{path}: truncated record header at byte {offset} "
                           f"(needs {4 * count} bytes, {len(buf) - offset} left)")
    return np.frombuffer(buf, dtype="<i4", count=count, offset=offset), end


def parse(buf, dtype, path="<buffer>"):
    """Parses every record of the bytes `buf` with elements of numpy type `dtype`."""
    dtype = np.dtype(dtype).newbyteorder("<")
    records, offset = [], 0
    while offset < len(buf):
        start = offset
        (ndims,), offset = _int32(buf, offset, 1, path)
        ndims = int(ndims)
        if ndims <= 0:
            records.append(Record((), np.empty(0, dtype), start))
            continue
        if 4 * ndims > len(buf) - offset:
            raise NdarrayError(f"{path}: record at byte {start} claims {ndims} dimensions, "
                               f"more than the {len(buf) - offset} bytes left can hold")
        extents, offset = _int32(buf, offset, ndims, path)
        shape = tuple(int(e) for e in extents)
        # Exact: Python integers do not wrap, so no product of extents passes for a small one.
        count = math.prod(shape) if all(e > 0 for e in shape) else 0
        nbytes = count * dtype.itemsize
        if nbytes > len(buf) - offset:
            raise NdarrayError(f"{path}: record at byte {start} of shape {shape} needs {nbytes} "
                               f"bytes of elements, only {len(buf) - offset} are left")
        data = np.frombuffer(buf, dtype=dtype, count=count, offset=offset)
        offset += nbytes
        records.append(Record(shape, data.reshape(shape) if count else data, start))
    return records


def read(path, dtype):
    """Every record of the ndarray file at `path`, with elements of numpy type `dtype`."""
    with open(path, "rb") as f:
        return parse(f.read(), dtype, path)


def summary(record):
    """One line: shape, min, max, mean and standard deviation of a record."""
    if record.empty:
        return f"shape {record.shape}: no elements"
    d = record.data.astype(np.float64)
    return (f"shape {record.shape}: min {d.min():.6g} max {d.max():.6g} "
            f"mean {d.mean():.6g} std {d.std():.6g}")


def main(argv):
    """The command line: one summary line per record, or one line saying why the file is refused."""
    if len(argv) != 3 or argv[2] not in ("float32", "int32"):
        sys.exit("usage: ndarray.py FILE float32|int32")
    try:
        records = read(argv[1], argv[2])
    except (NdarrayError, OSError) as e:
        sys.exit(f"ndarray.py: {e}")
    for r in records:
        print(summary(r))


if __name__ == "__main__":
    main(sys.argv)
