"""The stream object: draws continue the stream whatever the variate, advance moves as a draw,
sizes, out and scalars in numpy's manner, and draws from several threads take disjoint parts."""

import threading

import numpy as np
import pytest

import philox_model as model
import qorculib3
from conftest import END, assert_same_bits

DRAWS = [
    ("bits32", lambda p, size: p.bits32(size)),
    ("random float32", lambda p, size: p.random(size, np.float32)),
    ("random float64", lambda p, size: p.random(size)),
    ("standard_normal float32", lambda p, size: p.standard_normal(size, np.float32)),
    ("standard_normal float64", lambda p, size: p.standard_normal(size)),
    ("integers int32", lambda p, size: p.integers(-3, 1000, size, dtype=np.int32)),
    ("integers int64", lambda p, size: p.integers(-3, 1000, size)),
    ("integers uint64 whole range", lambda p, size: p.integers(0, 1 << 64, size, dtype=np.uint64)),
    ("integers uint8", lambda p, size: p.integers(0, 255, size, dtype=np.uint8, endpoint=True)),
]
ids = [d[0] for d in DRAWS]


@pytest.mark.parametrize("name,draw", DRAWS, ids=ids)
@pytest.mark.parametrize("n", [1, 3, 65536 * 4 + 1])
def test_two_draws_of_n_are_one_draw_of_2n(name, draw, n):
    # Odd n splits the normals' pairs and the layout's groups of four between the draws.
    p = qorculib3.Philox(99, 5)
    halves = np.concatenate([draw(p, n), draw(p, n)])
    assert p.offset == 5 + 2 * n
    assert_same_bits(halves, draw(qorculib3.Philox(99, 5), 2 * n), name)


@pytest.mark.parametrize("name,draw", DRAWS, ids=ids)
def test_a_scalar_per_draw_is_the_array_element_by_element(name, draw):
    p = qorculib3.Philox(7, (1 << 32) - 2)
    scalars = [draw(p, None) for _ in range(6)]
    assert all(isinstance(s, np.generic) and np.ndim(s) == 0 for s in scalars)
    assert p.offset == (1 << 32) + 4
    assert_same_bits(np.array(scalars), draw(qorculib3.Philox(7, (1 << 32) - 2), 6), name)


@pytest.mark.parametrize("name,draw", DRAWS, ids=ids)
def test_advance_and_offset_are_in_elements_whatever_the_variate(name, draw):
    p = qorculib3.Philox(3)
    p.bits32(2)
    p.random(3, np.float32)
    assert p.advance(4) is p
    assert p.offset == 9
    assert_same_bits(draw(p, 5), draw(qorculib3.Philox(3, 9), 5), name)
    assert p.seed == 3 and p.offset == 14


@pytest.mark.parametrize("size,shape", [(0, (0,)), (5, (5,)), ((2, 3), (2, 3)), ([4, 1, 2], (4, 1, 2)), ((), ()),
                                        (np.int64(3), (3,)), ((2, 0), (2, 0))])
def test_size_is_an_int_or_a_tuple_in_c_order(size, shape):
    a = qorculib3.Philox(11).random(size, np.float32)
    assert a.shape == shape and a.dtype == np.float32
    assert_same_bits(a.reshape(-1), qorculib3.Philox(11).random(int(np.prod(shape)), np.float32))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("method", ["random", "standard_normal"])
def test_out_is_filled_and_returned(method, dtype):
    out = np.zeros((3, 5), dtype)
    p = qorculib3.Philox(21, 1)
    assert getattr(p, method)(dtype=dtype, out=out) is out
    assert getattr(p, method)(size=(3, 5), dtype=dtype, out=out) is out  # size may repeat out's shape
    assert p.offset == 31
    want = getattr(qorculib3.Philox(21, 16), method)(15, dtype)
    assert_same_bits(out.reshape(-1), want)


def test_the_whole_stream_end_is_reachable():
    p = qorculib3.Philox(1, END - 5)
    p.bits32(5)
    assert p.offset == END
    assert p.random(0).size == 0 and p.offset == END
    assert qorculib3.Philox(1, END).advance(0).offset == END
    assert qorculib3.Philox(1).advance(END).offset == END


def test_the_repr_names_seed_and_offset():
    assert repr(qorculib3.Philox(5, 7)) == "Philox(seed=5, offset=7)"


def test_draws_from_several_threads_take_disjoint_parts_of_the_stream():
    p, n, rounds = qorculib3.Philox(2024), 50000, 8
    drawn = []

    def worker():
        for _ in range(rounds):
            words = p.bits32(n)
            drawn.append(words)

    threads = [threading.Thread(target=worker) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert p.offset == 4 * rounds * n
    got = np.sort(np.concatenate(drawn))
    assert_same_bits(got, np.sort(qorculib3.Philox(2024).bits32(4 * rounds * n)))


@pytest.mark.parametrize("q,b", [(0, 0), (1, 0), (65535, 0), (17, 3), (40000, 1 << 33)])
def test_a_threads_stream_is_a_stride_of_the_standard_layout(q, b):
    # Words 4b .. 4b + 3 of subsequence q < 65536 (philox_stream(seed, q, 4b) in a kernel) are
    # stream elements 4 (65536 b + q) .. + 3, as the README's Python lines use.
    seed = 0xFEEDFACE12345678
    block = model.philox4x32_10(([b & model.MASK], [b >> 32], [q], [0]), (seed & model.MASK, seed >> 32))
    words = qorculib3.Philox(seed, 4 * (65536 * b + q)).bits32(4)
    assert words.tolist() == [int(w[0]) for w in block]


def test_a_draw_lets_other_threads_run_while_it_fills():
    # The stream's offset moves before its fill starts; a thread that sees it moved while the
    # buffer is still partly unwritten ran during the fill, which it could not with the GIL held.
    # A few attempts, as a loaded machine may finish a fill before this thread looks.
    for _ in range(5):
        p, out = qorculib3.Philox(6), np.full(1 << 26, 2.0, np.float32)  # 2.0: no uniform draws it
        worker = threading.Thread(target=p.random, kwargs={"out": out, "dtype": np.float32})
        worker.start()
        while p.offset == 0 and worker.is_alive():
            pass
        seen_unwritten = bool((out[::4096] == 2.0).any())
        worker.join()
        assert p.offset == out.size and not (out == 2.0).any()
        if seen_unwritten:
            return
    pytest.fail("no other thread ran while the fills ran")
