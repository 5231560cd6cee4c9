"""The package's ndarray reader is test_scripts' one, shipped: the same source, and it reads a
record as that one does (test_scripts/tests holds the reader's own tests)."""

import pathlib
import struct

import numpy as np

import qorculib3
from qorculib3 import ndarray

CHECKOUT_READER = pathlib.Path(__file__).resolve().parents[2] / "test_scripts" / "ndarray.py"


def test_the_package_ships_the_checkouts_reader():
    assert pathlib.Path(ndarray.__file__).read_bytes() == CHECKOUT_READER.read_bytes()
    assert qorculib3.ndarray is ndarray


def test_it_reads_a_record_of_drawn_floats(tmp_path):
    values = qorculib3.Philox(8).random((2, 3), np.float32)
    path = tmp_path / "draw.bin"
    path.write_bytes(struct.pack("<3i", 2, 2, 3) + values.astype("<f4").tobytes())
    (record,) = ndarray.read(path, np.float32)
    assert record.shape == (2, 3) and record.offset == 0
    np.testing.assert_array_equal(record.data, values)
