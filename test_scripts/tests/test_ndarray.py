"""Tests of the ndarray reader: on records built here byte by byte, and on files that the
library itself wrote (through the sample writer built with the test suite)."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import ndarray


def record(ndims, extents=(), elements=b""):
    return struct.pack("<i", ndims) + struct.pack(f"<{len(extents)}i", *extents) + elements


class ParseTest(unittest.TestCase):
    def test_records_back_to_back_with_shape_and_type(self):
        floats = np.arange(6, dtype="<f4")
        ints = np.array([7, -8], dtype="<i4")
        buf = record(2, (2, 3), floats.tobytes()) + record(1, (2,), ints.tobytes())
        records = ndarray.parse(buf, np.float32)
        self.assertEqual([r.shape for r in records], [(2, 3), (2,)])
        self.assertEqual([r.offset for r in records], [0, 36])
        np.testing.assert_array_equal(records[0].data, floats.reshape(2, 3))
        (second,) = ndarray.parse(buf[36:], np.int32)
        np.testing.assert_array_equal(second.data, ints)

    def test_quirky_shapes_hold_no_elements(self):
        cases = [
            (record(0), ()),                 # no dimensions: the one element is not stored
            (record(-3), ()),                # negative ndims reads like no dimensions
            (record(2, (3, 0)), (3, 0)),     # an empty extent: no elements
            (record(1, (-2,)), (-2,)),       # a negative extent: no elements
        ]
        for buf, shape in cases:
            (r,) = ndarray.parse(buf, np.float32)
            self.assertEqual(r.shape, shape)
            self.assertTrue(r.empty)
        self.assertEqual(len(ndarray.parse(b"".join(c for c, _ in cases), np.int32)), 4)

    def test_truncated_or_inconsistent_files_are_refused(self):
        good = record(1, (4,), np.zeros(4, "<f4").tobytes())
        # Four extents of 65536 make 2^64 elements, which a 64-bit product would wrap to 0.
        huge = record(4, (65536,) * 4) + record(1, (1,), b"\0" * 4)
        for bad in (good[:2], good[:6], good[:-1], good + b"\x01", record(1000000, (1,)), huge):
            with self.assertRaises(ndarray.NdarrayError):
                ndarray.parse(bad, np.float32)


class CommandLineTest(unittest.TestCase):
    def run_reader(self, contents):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "file.bin")
            with open(path, "wb") as f:
                f.write(contents)
            script = os.path.join(os.path.dirname(os.path.abspath(ndarray.__file__)), "ndarray.py")
            return subprocess.run([sys.executable, script, path, "float32"], capture_output=True, text=True)

    def test_a_file_prints_a_line_per_record_and_a_refused_one_a_single_line(self):
        good = self.run_reader(record(1, (2,), np.array([1, 3], "<f4").tobytes()))
        self.assertEqual((good.returncode, good.stdout.count("\n")), (0, 1), good.stderr)
        bad = self.run_reader(record(4, (65536,) * 4))
        self.assertNotEqual(bad.returncode, 0)
        self.assertEqual(bad.stdout, "")
        self.assertTrue(bad.stderr.startswith("ndarray.py: ") and bad.stderr.count("\n") == 1, bad.stderr)


@unittest.skipUnless(os.environ.get("QORCU_NDARRAY_SAMPLES"), "needs the library's sample writer")
class LibraryFilesTest(unittest.TestCase):
    def test_files_written_by_the_library(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "samples.bin")
            subprocess.run([os.environ["QORCU_NDARRAY_SAMPLES"], path], check=True)
            records = ndarray.read(path, np.float32)
        shapes = [r.shape for r in records]
        self.assertEqual(shapes, [(2, 3), (), (3, 0), (-2,), (4,)])
        np.testing.assert_array_equal(records[0].data, np.arange(6, dtype=np.float32).reshape(2, 3))
        self.assertTrue(all(r.empty for r in records[1:4]))
        np.testing.assert_array_equal(records[4].data, np.array([0.5, -1.5, 2.5, 1e30], dtype=np.float32))


if __name__ == "__main__":
    unittest.main()
