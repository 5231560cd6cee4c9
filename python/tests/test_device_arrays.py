"""Device arrays as out: through __cuda_array_interface__ (its stream honoured) and DLPack, every
method fills them with the host draw's bits by the device fills; the package's DeviceArray over
hostgpu blocks carries the path on the host backend; tree_sum of host and device arrays."""

import numpy as np
import pytest

import qorculib3
from conftest import assert_same_bits


def _no_device_reason():
    try:
        qorculib3.DeviceArray(1)
    except RuntimeError as e:  # a cuda build on a machine without a GPU
        return f"no device memory here: {e}"
    return ""


pytestmark = pytest.mark.skipif(bool(_no_device_reason()), reason=_no_device_reason() or "a device is present")


class DlpackOnly:
    """A device tensor seen only through DLPack (a DeviceArray without its other interface)."""

    def __init__(self, array):
        self.array = array
        self.streams = []

    def __dlpack__(self, stream=None):
        self.streams.append(stream)
        return self.array.__dlpack__(stream=stream)

    def __dlpack_device__(self):
        return self.array.__dlpack_device__()


METHODS = [
    ("bits32", np.uint32, lambda p, out: p.bits32(out=out)),
    ("random float32", np.float32, lambda p, out: p.random(dtype=np.float32, out=out)),
    ("random float64", np.float64, lambda p, out: p.random(out=out)),
    ("standard_normal float32", np.float32, lambda p, out: p.standard_normal(dtype=np.float32, out=out)),
    ("standard_normal float64", np.float64, lambda p, out: p.standard_normal(out=out)),
    ("integers int32", np.int32, lambda p, out: p.integers(-4, 1000, dtype=np.int32, out=out)),
    ("integers int64", np.int64, lambda p, out: p.integers(-(1 << 62), 1 << 62, dtype=np.int64, out=out)),
    ("integers uint64", np.uint64, lambda p, out: p.integers(1 << 63, 1 << 64, dtype=np.uint64, out=out)),
    ("exponential float32", np.float32, lambda p, out: p.exponential(2.0, dtype=np.float32, out=out)),
    ("exponential float64", np.float64, lambda p, out: p.exponential(0.5, out=out)),
    ("lognormal float32", np.float32, lambda p, out: p.lognormal(0.5, 2.0, dtype=np.float32, out=out)),
    ("lognormal float64", np.float64, lambda p, out: p.lognormal(-1.0, 0.25, out=out)),
    ("uniform float32", np.float32, lambda p, out: p.uniform(-3.0, 5.0, dtype=np.float32, out=out)),
    ("uniform float64", np.float64, lambda p, out: p.uniform(1e6, 1e6 + 1, out=out)),
    ("poisson small", np.uint32, lambda p, out: p.poisson(3.5, out=out)),
    ("poisson large", np.uint32, lambda p, out: p.poisson(1e5, out=out)),
]
WRAPS = [("cuda array interface", lambda d: d), ("dlpack", DlpackOnly)]


@pytest.mark.parametrize("wrap_name,wrap", WRAPS, ids=[w[0] for w in WRAPS])
@pytest.mark.parametrize("name,dtype,draw", METHODS, ids=[m[0] for m in METHODS])
def test_every_method_fills_a_device_array_with_the_host_draws_bits(name, dtype, draw, wrap_name, wrap):
    device = qorculib3.DeviceArray((3, 70001), dtype)
    p = qorculib3.Philox(0xC0FFEE, 9)
    out = wrap(device)
    assert draw(p, out) is out
    assert p.offset == 9 + device.size
    host = np.empty((3, 70001), dtype)
    draw(qorculib3.Philox(0xC0FFEE, 9), host)
    assert_same_bits(device.get(), host, name)
    if wrap_name == "dlpack":
        assert out.streams == [1], "the tensor is asked for the legacy default stream that the fill runs on"


def test_the_interfaces_stream_orders_the_fill():
    stream = qorculib3._core.DeviceStream()
    device = qorculib3.DeviceArray(100000, np.float32, stream=stream.handle)
    qorculib3.Philox(1).random(out=device, dtype=np.float32)
    stream.synchronize()
    assert_same_bits(device.get(), qorculib3.Philox(1).random(100000, np.float32))


def test_the_package_device_array_round_trips():
    a = np.arange(12, dtype=np.float64).reshape(3, 4)
    d = qorculib3.DeviceArray.from_host(a)
    assert d.__cuda_array_interface__["version"] == 3 and d.__cuda_array_interface__["shape"] == (3, 4)
    assert_same_bits(d.get(), a)
    assert_same_bits(np.zeros(0), qorculib3.DeviceArray(0).get())


class Interface:
    """A device array described by a __cuda_array_interface__ of one's own."""

    def __init__(self, device, **changes):
        self.__cuda_array_interface__ = dict(device.__cuda_array_interface__, **changes)


BAD_OUTS = [
    ("another dtype", lambda d: Interface(d, typestr="<f4"), TypeError, "dtype"),
    ("swapped bytes", lambda d: Interface(d, typestr=">f8"), TypeError, "byte order"),
    ("read-only", lambda d: Interface(d, data=(d.__cuda_array_interface__["data"][0], True)), ValueError, "writeable"),
    ("strided", lambda d: Interface(d, strides=(16,), shape=(2,)), ValueError, "C-contiguous"),
    ("stream 0", lambda d: Interface(d, stream=0), ValueError, "stream"),
    ("version 1", lambda d: Interface(d, version=1), ValueError, "version"),
    ("unaligned", lambda d: Interface(d, data=(d.__cuda_array_interface__["data"][0] + 4, False), shape=(3,)),
     ValueError, "aligned"),
    ("another shape", lambda d: Interface(d, shape=(2, 2)), ValueError, "shape"),
]


@pytest.mark.parametrize("what,make,error,word", BAD_OUTS, ids=[b[0] for b in BAD_OUTS])
def test_a_device_out_that_does_not_fit_is_refused_in_one_sentence(what, make, error, word):
    device = qorculib3.DeviceArray(4, np.float64)
    p = qorculib3.Philox(1, 2)
    with pytest.raises(error) as raised:
        p.random((4,) if what == "another shape" else None, out=make(device))
    assert word in str(raised.value) and "\n" not in str(raised.value), str(raised.value)
    assert p.offset == 2


def test_device_integers_that_need_a_conversion_are_refused():
    p = qorculib3.Philox(1)
    for dtype, low, high in [(np.int64, 0, 5), (np.uint64, 0, 1 << 64), (np.int32, -(1 << 31), 1 << 31)]:
        device = qorculib3.DeviceArray(4, np.int32 if dtype == np.int32 else np.uint64)
        if dtype == np.int64:
            with pytest.raises(TypeError, match="dtype"):
                p.integers(low, high, dtype=dtype, out=device)
            continue
        with pytest.raises(TypeError, match="a device out of integers"):
            p.integers(low, high, dtype=dtype, out=device)
    assert p.offset == 0


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int32])
def test_tree_sum_gives_the_same_bits_on_host_and_device_arrays(dtype):
    host = qorculib3.Philox(5).integers(-1000, 1000, 300001, np.int32).astype(dtype)
    device = qorculib3.DeviceArray.from_host(host)
    s = qorculib3.tree_sum(host)
    assert isinstance(s, np.dtype(dtype).type)
    assert_same_bits(qorculib3.tree_sum(device), s)
    assert_same_bits(qorculib3.tree_sum(DlpackOnly(device)), s)
    assert s == host.astype(np.int64).sum()  # whole numbers: every order gives the exact sum
    assert_same_bits(qorculib3.tree_sum(host[::-1].astype(">" + np.dtype(dtype).str[1:])), s)  # taken as values


def test_tree_sum_refuses_other_types():
    with pytest.raises(TypeError, match="float32, float64 or int32"):
        qorculib3.tree_sum(np.zeros(3, np.int64))
    with pytest.raises(TypeError, match="numpy array or a device array"):
        qorculib3.tree_sum([1.0])
