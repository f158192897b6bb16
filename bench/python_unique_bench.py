#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""unique() of 10**6 itemsets against what a Python user would otherwise
write, and against the find it stands on.

The itemsets: sub-lists of 4 to 16 ints, about 38% of them repeats of an
earlier one with their elements shuffled. Compared:
- s.unique() against the dict dedupe `d.setdefault(tuple(sorted(k)), i)`
  over the same itemsets as Python lists (goal: at most 0.3x its time);
- s.unique() against s.find_many(s), which gives each sub-list's first
  match, all that unique needs beyond one pass and a copy (goal: at most
  1.2x);
- s.unique() with every return_* flag, against the same.
Each figure is the median of interleaved repeats. Run it with the
interpreter that has the package, from a release build:
    PYTHONPATH=build-release/python /usr/bin/python3 bench/python_unique_bench.py
"""
import statistics
import time

import numpy as np

import tarnwick_lists as tl

REPEATS = 5


def medians(*fns):
    runs = [[] for _ in fns]
    for _ in range(REPEATS):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            runs[i].append(time.perf_counter() - start)
    return [statistics.median(r) for r in runs]


def row(name, ours, theirs, goal):
    ratio = ours / theirs
    verdict = f"goal <= {goal}x: {'meets' if ratio <= goal else 'misses'}"
    print(f"{name:44s} {ours * 1e3:9.1f} ms {theirs * 1e3:9.1f} ms  {ratio:6.3f}x  ({verdict})")


def itemsets(rng, n, repeated):
    """n itemsets, a share `repeated` of them shuffled repeats of earlier ones."""
    distinct = int(n * (1 - repeated))
    sizes = rng.integers(4, 17, distinct)
    values = rng.integers(0, 10**6, int(sizes.sum()), dtype=np.int32)
    base = tl.IntStore.from_arrays(values, sizes)
    picks = np.concatenate([np.arange(distinct), rng.integers(0, distinct, n - distinct)])
    rng.shuffle(picks[distinct // 4:])  # repeats land after their first, mostly
    rows = []
    for p in picks.tolist():
        r = base[p].copy()
        rng.shuffle(r)
        rows.append(r)
    return tl.IntStore(rows)


def main():
    rng = np.random.default_rng(2027)
    store = itemsets(rng, 10**6, 0.38)
    lists = [v.tolist() for v in store]
    unique = store.unique()
    print(f"{len(store)} itemsets, {len(unique)} distinct "
          f"({1 - len(unique) / len(store):.0%} repeats)")

    def dedupe():
        d = {}
        for i, k in enumerate(lists):
            d.setdefault(tuple(sorted(k)), i)
        return d

    assert len(dedupe()) == len(unique)
    ours, theirs = medians(store.unique, dedupe)
    row("unique() vs dict of sorted tuples", ours, theirs, 0.3)
    ours, theirs = medians(store.unique, lambda: store.find_many(store))
    row("unique() vs find_many(self)", ours, theirs, 1.2)
    every = dict(return_index=True, return_inverse=True, return_counts=True)
    ours, theirs = medians(lambda: store.unique(**every), lambda: store.find_many(store))
    row("unique(every flag) vs find_many(self)", ours, theirs, 1.2)


if __name__ == "__main__":
    main()
