"""The ndarray reader of the Python package, python/qorculib3/ndarray.py, for the test scripts:
its source run here, so that ``import ndarray`` works without the package installed and there is
one reader. ``python test_scripts/ndarray.py FILE float32|int32`` runs its command line."""

import pathlib

_SOURCE = pathlib.Path(__file__).resolve().parents[1] / "python" / "qorculib3" / "ndarray.py"
exec(compile(_SOURCE.read_text(), str(_SOURCE), "exec"))  # noqa: S102 - the checkout's own source
