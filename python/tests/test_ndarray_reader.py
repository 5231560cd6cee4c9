"""The package holds the ndarray reader's source, which test_scripts runs (test_scripts/tests
holds the reader's own tests), and it reads a record of drawn values."""

import pathlib
import struct

import numpy as np

import qorculib3
from qorculib3 import ndarray

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]


def test_the_package_ships_the_checkouts_reader_which_test_scripts_runs():
    assert pathlib.Path(ndarray.__file__).read_bytes() == (CHECKOUT / "python" / "qorculib3" / "ndarray.py").read_bytes()
    assert qorculib3.ndarray is ndarray
    assert '"python" / "qorculib3" / "ndarray.py"' in (CHECKOUT / "test_scripts" / "ndarray.py").read_text()


def test_it_reads_a_record_of_drawn_floats(tmp_path):
    values = qorculib3.Philox(8).random((2, 3), np.float32)
    path = tmp_path / "draw.bin"
    path.write_bytes(struct.pack("<3i", 2, 2, 3) + values.astype("<f4").tobytes())
    (record,) = ndarray.read(path, np.float32)
    assert record.shape == (2, 3) and record.offset == 0
    np.testing.assert_array_equal(record.data, values)
