#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Which shopping baskets occur among past orders, in any order of items?

Shows the Python package on a small, complete task: 20,000 past orders (lists
of item ids, an item may come twice) packed in an IntStore from two numpy arrays, a batch of query
baskets answered at once by find_many, single lookups with `in`, count and
find_all, and the same question for measured points (a DoubleStore), where
readings within 1e-12 of each other match, as a set of tuples cannot do.
The data come from a fixed generator, so the output is always the same.
Run it with the interpreter that has the package, e.g.
    .venv/bin/python examples/python/find_itemsets.py
"""
import numpy as np

import tarnwick_lists as tl


def generator(seed):
    """A fixed linear congruential generator: the same numbers everywhere."""
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        yield state >> 33


def main():
    numbers = generator(2024)
    # Past orders: 2 to 6 items each, from a catalogue of 50.
    counts = np.array([2 + next(numbers) % 5 for _ in range(20_000)], dtype=np.int64)
    items = np.array([next(numbers) % 50 for _ in range(int(counts.sum()))], dtype=np.int32)
    orders = tl.IntStore.from_arrays(items, counts)
    print(f"{len(orders)} orders, {len(orders.values)} items in all")

    # Query baskets: half are past orders shuffled, half are new.
    queries = []
    for k in range(10):
        if k % 2 == 0:
            basket = orders[next(numbers) % len(orders)].tolist()
            basket.reverse()
        else:
            basket = [next(numbers) % 50 for _ in range(6)]
        queries.append(basket)
    first = orders.find_many(queries)
    for basket, at in zip(queries, first):
        where = f"first as order {at}" if at >= 0 else "never ordered"
        print(f"basket {sorted(basket)}: {where}, {orders.count(basket)} times")

    print("[7, 3] ordered:", [3, 7] in orders, "- as order", orders.find([7, 3]))
    print("orders of exactly {1, 2}:", orders.find_all([2, 1]).tolist()[:5])

    # Points measured twice: the second time each coordinate moved by
    # less than the tolerance, and the points come in another order.
    triangles = tl.DoubleStore([[0.1, 0.2, 0.3], [1.5, 2.5, 3.5], [0.0, 0.5, 1.0]])
    remeasured = [[0.3 + 1e-13, 0.1, 0.2 - 1e-13], [3.5, 1.5, 2.5 + 1e-9]]
    print("remeasured triangles found at:", triangles.find_many(remeasured).tolist())
    exact = {tuple(sorted(t.tolist())) for t in triangles}
    print("a set of sorted tuples finds the first:", tuple(sorted(remeasured[0])) in exact)


if __name__ == "__main__":
    main()
