"""State that can be saved and split: numpy's state shape, pickle and copy continuing bit for bit,
the repr, and spawn and jumped on disjoint parts of the stream with the layout's guarantee."""

import copy
import pickle

import numpy as np
import pytest

import qorculib3
from conftest import END, assert_same_bits


def test_state_is_numpys_shape_and_restores_the_position():
    p = qorculib3.Philox(12, 40)
    np.random.Generator(p).standard_normal(3)
    state = p.state
    assert state == {"bit_generator": "qorculib3.Philox", "state": {"seed": 12, "offset": p.offset, "end": END}}
    want = p.bits32(10)
    q = qorculib3.Philox(99)
    q.state = state
    assert q.seed == 12 and q.offset == state["state"]["offset"]
    assert_same_bits(q.bits32(10), want)
    assert qorculib3.Philox(12, state["state"]["offset"]).bits32(10).tolist() == want.tolist()


def test_a_numpy_generator_follows_a_state_set_under_it():
    p = qorculib3.Philox(1)
    g = np.random.Generator(p)
    p.state = {"bit_generator": "qorculib3.Philox", "state": {"seed": 8, "offset": 100, "end": END}}
    assert_same_bits(g.integers(0, 2**32, size=5, dtype=np.uint32), qorculib3.Philox(8, 100).bits32(5))


BAD_STATES = [
    ("numpy's own Philox", np.random.Philox(1).state, ValueError),
    ("not a dict", [1, 2], ValueError),
    ("no inner state", {"bit_generator": "qorculib3.Philox"}, ValueError),
    ("a key too many", {"bit_generator": "qorculib3.Philox", "state": {"seed": 1, "offset": 0, "end": END, "x": 1}},
     ValueError),
    ("a key missing", {"bit_generator": "qorculib3.Philox", "state": {"seed": 1, "offset": 0}}, ValueError),
    ("a seed past 2^64", {"bit_generator": "qorculib3.Philox", "state": {"seed": END, "offset": 0, "end": END}},
     ValueError),
    ("an offset past its end", {"bit_generator": "qorculib3.Philox", "state": {"seed": 1, "offset": 9, "end": 8}},
     ValueError),
    ("a float offset", {"bit_generator": "qorculib3.Philox", "state": {"seed": 1, "offset": 0.5, "end": END}},
     TypeError),
]


@pytest.mark.parametrize("what,state,error", BAD_STATES, ids=[b[0] for b in BAD_STATES])
def test_a_foreign_or_malformed_state_is_refused_in_one_sentence(what, state, error):
    p = qorculib3.Philox(3, 7)
    with pytest.raises(error) as raised:
        p.state = state
    assert "\n" not in str(raised.value)
    assert p.state["state"] == {"seed": 3, "offset": 7, "end": END}, "a refused state changes nothing"


COPIES = [("pickle", lambda p: pickle.loads(pickle.dumps(p))), ("copy", copy.copy), ("deepcopy", copy.deepcopy)]


@pytest.mark.parametrize("name,clone", COPIES, ids=[c[0] for c in COPIES])
def test_copies_continue_from_the_same_position_on_their_own(name, clone):
    p = qorculib3.Philox(0xFEED, 11)
    g = np.random.Generator(p)
    g.random(7)
    p.spawn(1)  # a part's end is copied too
    q = clone(p)
    assert q is not p and q.lock is not p.lock and repr(q) == repr(p)
    assert_same_bits(np.random.Generator(q).standard_normal(50), g.standard_normal(50))
    assert_same_bits(q.random(20, np.float32), p.random(20, np.float32))


def test_jumped_is_the_long_draw_further_on_and_leaves_the_original():
    p = qorculib3.Philox(5, 3)
    j = p.jumped(2)
    assert p.offset == 3 and j.offset == 3 + 2 * qorculib3.JUMP and j.seed == 5
    assert_same_bits(j.bits32(6), qorculib3.Philox(5, 3 + 2 * qorculib3.JUMP).bits32(6))
    with pytest.raises(ValueError, match="end of the stream"):
        qorculib3.Philox(5, END - 10).jumped()


def test_spawned_children_share_what_is_left_disjointly_as_parts_of_one_long_draw():
    p = qorculib3.Philox(17, 1000)
    kids = p.spawn(3)
    share = (END - 1000) // 4
    assert [k.offset for k in kids] == [1000 + (j + 1) * share for j in range(3)]
    assert [k.state["state"]["end"] for k in kids] == [1000 + 2 * share, 1000 + 3 * share, END]
    assert p.state["state"]["end"] == 1000 + share
    for k in kids:
        assert_same_bits(k.random(9), qorculib3.Philox(17, k.offset - 9).random(9))
    # A child's children, and a second spawn of the parent, divide their own parts further.
    parts = [(k.offset, k.state["state"]["end"]) for k in kids[0].spawn(2) + p.spawn(2) + [kids[0], p] + kids[1:]]
    parts.sort()
    assert all(a_end <= b_start for (_, a_end), (b_start, _) in zip(parts, parts[1:])), parts


def test_a_part_refuses_draws_past_its_end_and_a_spawn_of_nothing():
    p = qorculib3.Philox(2, END - 10)
    p.spawn(1)
    assert p.state["state"]["end"] == END - 5
    with pytest.raises(ValueError, match="part of the stream"):
        p.bits32(6)
    assert p.bits32(5).size == 5
    with pytest.raises(ValueError, match="cannot be shared"):
        p.spawn(1)
    with pytest.raises(ValueError, match="n_children"):
        qorculib3.Philox(1).spawn(0)


def test_the_repr_shows_seed_offset_and_a_parts_end():
    assert repr(qorculib3.Philox(5, 7)) == "Philox(seed=5, offset=7)"
    p = qorculib3.Philox(5, 6)
    p.spawn(1)
    assert repr(p) == f"Philox(seed=5, offset=6, end={6 + (END - 6) // 2})"
