"""Tests of the plotter's command line: what it draws, and its status when a file is missing or
cannot be read."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "plot_selfcheck.py")


def record(values, dtype):
    data = np.asarray(values, dtype=dtype)
    return struct.pack("<ii", 1, data.size) + data.astype(np.dtype(dtype).newbyteorder("<")).tobytes()


GOOD_DIGITS = record(np.arange(1000) % 10, np.int32)
GOOD_LCG = record(np.linspace(0.0, 1.0, 1000), np.float32) + record(np.linspace(-3.0, 3.0, 1000), np.float32)


class CommandLineTest(unittest.TestCase):
    def run_plotter(self, files, arguments):
        """Writes `files` (name -> bytes) into a fresh folder and runs the plotter there."""
        with tempfile.TemporaryDirectory() as d:
            for name, contents in files.items():
                with open(os.path.join(d, name), "wb") as f:
                    f.write(contents)
            run = subprocess.run([sys.executable, SCRIPT] + arguments, cwd=d, capture_output=True, text=True)
            pngs = sorted(n for n in os.listdir(d) if n.endswith(".png"))
        return run, pngs

    def test_status_and_pictures(self):
        cases = [
            # files, arguments, status, pictures drawn, complaint on stderr
            ({"randint_array.bin": GOOD_DIGITS, "test_dbuff_rand_dpr32.bin": GOOD_LCG}, ["."], 0,
             ["randint_array.png", "test_dbuff_rand_dpr32.png"], ""),
            ({"randint_array.bin": GOOD_DIGITS}, ["randint_array.bin"], 0, ["randint_array.png"], ""),
            ({"randint_array.bin": GOOD_DIGITS}, ["randint_array.bin", "randf_array.bin"], 1, ["randint_array.png"],
             "randf_array.bin: no such file"),
            ({"randint_array.bin": GOOD_DIGITS[:-1]}, ["."], 1, [], "randint_array.bin: record at byte 0"),
            ({"randint_array.bin": GOOD_DIGITS}, ["other.bin"], 1, [], "other.bin: not one of"),
            ({}, ["."], 1, [], ".: holds none of"),
        ]
        for files, arguments, status, pictures, complaint in cases:
            with self.subTest(files=sorted(files), arguments=arguments):
                run, pngs = self.run_plotter(files, arguments)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(pngs, pictures)
                self.assertIn(complaint, run.stderr)
                self.assertEqual(run.stderr == "", status == 0, run.stderr)

    def test_a_run_ends_naming_each_picture_and_what_to_look_for(self):
        run, _ = self.run_plotter({"test_dbuff_rand_dpr32.bin": GOOD_LCG}, ["."])
        guide = run.stdout[run.stdout.index("The pictures, and what to look for in them:"):].splitlines()
        self.assertEqual(len(guide), 4, run.stdout)
        self.assertTrue(guide[1].endswith("test_dbuff_rand_dpr32.png: the LCG's dbuff_rand_dpr32 and dbuff_rand_dpr32n"))
        self.assertTrue(guide[2].lstrip().startswith("uniform on [0, 1]: ") and
                        guide[3].lstrip().startswith("standard normal: on the logarithmic scale"), guide)


if __name__ == "__main__":
    unittest.main()
