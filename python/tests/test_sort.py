# SPDX-License-Identifier: MIT
"""tarnwick_lists.sort against the model: Python's sorted where every order
agrees, the literal exchange sort where NaNs or zeros of both signs make
the defined order matter."""
import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import model
import tarnwick_lists as tl

PLAIN = st.floats(allow_nan=False, width=64).filter(lambda x: x != 0) | st.just(0.0)
SPECIAL = st.sampled_from([float("nan"), -0.0, 0.0, float("-nan"), 1.0, -1.0, float("inf")])


@given(st.lists(st.integers(-(2**31), 2**31 - 1), max_size=600))
def test_ints_sort_ascending(values):
    a = np.array(values, dtype=np.int32)
    tl.sort(a)
    assert a.tolist() == sorted(values)


@given(st.lists(PLAIN, max_size=600))
def test_doubles_without_nans_or_both_zeros_sort_ascending(values):
    a = np.array(values, dtype=np.float64)
    tl.sort(a)
    assert model.bits(a.tolist()) == model.bits(sorted(values))


@given(st.lists(PLAIN | SPECIAL, max_size=40))
def test_doubles_with_nans_and_both_zeros_end_as_the_exchange_sort_leaves_them(values):
    a = np.array(values, dtype=np.float64)
    tl.sort(a)
    assert model.bits(a.tolist()) == model.bits(model.exchange_sort(values))


def test_long_arrays_with_nans_and_both_zeros_end_as_the_exchange_sort_leaves_them():
    # Past the lengths where the sort takes scratch memory and its fast
    # paths (runs between NaNs, zeros of both signs).
    rng = np.random.default_rng(3)
    values = rng.normal(size=1200)
    values[rng.integers(0, 1200, 12)] = np.nan
    values[rng.integers(0, 1200, 30)] = -0.0
    values[rng.integers(0, 1200, 30)] = 0.0
    a = values.copy()
    tl.sort(a)
    assert model.bits(a.tolist()) == model.bits(model.exchange_sort(values.tolist()))


def test_a_sorted_view_of_a_larger_array_sorts_only_its_elements():
    a = np.array([9, 8, 7, 6, 5, 4], dtype=np.int32)
    tl.sort(a[1:4])
    assert a.tolist() == [9, 6, 7, 8, 5, 4]


def _long_array(kind, n, seed):
    rng = np.random.default_rng(seed)
    if kind == "ints":
        return rng.integers(-(2**31), 2**31, n, dtype=np.int64).astype(np.int32)
    if kind == "few ints":
        return rng.integers(-8, 8, n).astype(np.int32)
    values = rng.uniform(-1, 1, n)
    if kind == "near-repeated doubles":
        values[:] = 0.25
        near = rng.integers(0, n, n // 10)
        values[near] = np.nextafter(0.25, rng.choice([-1.0, 2.0], near.size))
    if kind in ("doubles with NaNs and both zeros", "near-repeated doubles"):
        values[rng.integers(0, n, n // 100)] = -0.0
        values[rng.integers(0, n, n // 100)] = 0.0
    if kind == "doubles with NaNs and both zeros":
        values[n // 3] = np.nan
        values[n // 3 + 2] = -np.nan
    return values


@given(
    st.sampled_from(
        ["ints", "few ints", "doubles", "near-repeated doubles", "doubles with NaNs and both zeros"]
    ),
    st.sampled_from([262143, 262144, 524287, 524288, 600001]),
    st.sampled_from([None, 1, 2, 3, 8, 2**70]),
    st.integers(0, 3),
)
def test_threaded_sorts_give_the_one_thread_sorts_bits(kind, n, threads, seed):
    values = _long_array(kind, n, seed)
    expected = values.copy()
    tl.sort(expected)
    a = values.copy()
    tl.sort(a, threads=threads)
    assert a.tobytes() == expected.tobytes()


def test_threads_must_be_a_positive_integer_or_none():
    a = np.array([3, 1, 2], dtype=np.int32)
    for bad in (0, -1, -(2**70)):
        with pytest.raises(ValueError):
            tl.sort(a, threads=bad)
    with pytest.raises(TypeError):
        tl.sort(a, threads=1.5)
    assert a.tolist() == [3, 1, 2]
    tl.sort(a, threads=4)
    assert a.tolist() == [1, 2, 3]
