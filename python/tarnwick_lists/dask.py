# SPDX-License-Identifier: MIT
"""Sharded stores on a Dask cluster.

A shard set saved by ``ShardSet.save(folder)`` is served by the workers of
a Dask distributed cluster: each worker maps the shards it is given from a
folder every worker can read, and finds run where the shards live. Keys are
routed by the stable multiset hash, so each key is looked for in the few
shards that can hold a match, and the answers are those of one store
holding every sub-list in order: the first global index, or -1.

Needs Dask and Dask distributed (Debian: ``python3-dask``,
``python3-distributed``)::

    from distributed import Client
    import tarnwick_lists.dask as tld

    client = Client()
    shards = tld.from_shards("/shared/itemsets")
    first = shards.find_many(keys)          # numpy keys: a numpy answer
    counts = shards.count(keys)
"""
import json
import os

import numpy as np

try:
    import dask
    import dask.array as da
    import dask.bag as db
    from distributed import default_client, wait
except ImportError as e:  # pragma: no cover - only without Dask
    raise ImportError(
        "tarnwick_lists.dask needs Dask and Dask distributed "
        "(Debian: python3-dask python3-distributed)"
    ) from e

from . import _core

__all__ = ["DistributedShardSet", "from_shards", "from_store"]

_STORE = {"int32": _core.IntStore, "float64": _core.DoubleStore}


def _store_type(element):
    try:
        return _STORE[element]
    except KeyError:
        raise _core.BadFileError(f"a shard set of unknown element type {element!r}") from None


def _read_manifest(folder):
    """The manifest of a saved shard set, checked as far as the client can
    without reading the shards."""
    path = os.path.join(folder, "manifest.json")
    with open(path, "rb") as f:
        text = f.read(1 << 26 + 1)
    if len(text) > 1 << 26:
        raise _core.BadFileError(f"{path} is larger than a manifest can be")
    try:
        m = json.loads(text)
        ok = (
            m["format"] == "tarnwick shard set"
            and m["format_version"] == 1
            and isinstance(m["shard_count"], int)
            and 1 <= m["shard_count"] <= 65536
            and len(m["shards"]) == m["shard_count"]
            and isinstance(m["seed"], int)
            and 0 <= m["seed"] < 1 << 64
            and isinstance(m["size"], int)
            and sum(int(s["size"]) for s in m["shards"]) == m["size"]
            and all(
                s["store"] == f"shard-{i:05d}.tw" and s["ids"] == f"shard-{i:05d}.ids"
                for i, s in enumerate(m["shards"])
            )
        )
    except (ValueError, KeyError, TypeError) as e:
        raise _core.BadFileError(f"{path} is not a shard set's manifest") from e
    if not ok:
        raise _core.BadFileError(f"{path} is not a shard set's manifest of this version")
    if m["hash_version"] != _core.HASH_VERSION:
        raise _core.BadFileError(f"{path} routes by another version of the multiset hash")
    _store_type(m["element"])
    return m


class _Shard:
    """One shard on a worker: its store and the global index of each of
    its sub-lists."""

    __slots__ = ("store", "ids")

    def __init__(self, store, ids):
        self.store = store
        self.ids = ids


def _open_shard(folder, element, entry, total):
    store = _store_type(element).map(os.path.join(folder, entry["store"]))
    ids = np.fromfile(os.path.join(folder, entry["ids"]), dtype="<i8").astype(np.int64, copy=False)
    if len(store) != entry["size"] or len(ids) != len(store):
        raise _core.BadFileError(f"shard {entry['store']} does not have the size its manifest gives")
    if len(ids) and (ids[0] < 0 or ids[-1] >= total or np.any(np.diff(ids) <= 0)):
        raise _core.BadFileError(f"{entry['ids']} holds ids out of order or out of range")
    return _Shard(store, ids)


# The whole sets each worker process has opened, by folder: mapping costs
# address space, not memory, and the processes of one machine share the
# pages the kernel reads in.
_opened = {}


def _answer_here(folder, element, keys, what):
    """The answers for one partition of keys from the whole set, mapped in
    the worker that holds the keys."""
    shards = _opened.get(folder)
    if shards is None:
        cls = _core.IntShardSet if element == "int32" else _core.DoubleShardSet
        shards = _opened.setdefault(folder, cls.open(folder))
    keys = _as_store(keys, _store_type(element))
    if what == "first":
        return shards.find_many(keys)
    return np.array([shards.count(k) for k in keys], dtype=np.int64)


def _open_here(folder, element):
    cls = _core.IntShardSet if element == "int32" else _core.DoubleShardSet
    _opened[folder] = cls.open(folder)


def _shard_of_store(store, ids):
    return _Shard(store, np.asarray(ids, dtype=np.int64))


def _as_store(keys, store_type):
    """Keys as a store of the set's element type: a store as it is; a 2-d
    array row by row; anything else as the store constructor takes it."""
    if isinstance(keys, store_type):
        return keys
    if isinstance(keys, np.ndarray) and keys.ndim == 2:
        values = np.ascontiguousarray(keys).reshape(-1)
        return store_type.from_arrays(values, np.full(keys.shape[0], keys.shape[1], dtype=np.int64))
    return store_type(keys)


def _route(keys, store_type, n, seed):
    """The keys of one partition split by shard: for each shard, the store
    of the keys routed there and their places among the keys."""
    keys = _as_store(keys, store_type)
    starts, parts = keys.partitions_of(n, seed=seed)
    places = np.repeat(np.arange(len(keys), dtype=np.int64), np.diff(starts))
    order = np.argsort(parts, kind="stable")
    parts = parts[order]
    places = places[order]
    bounds = np.searchsorted(parts, np.arange(n + 1))
    out = []
    for s in range(n):
        at = places[bounds[s] : bounds[s + 1]]
        out.append((keys.take(at), at))
    return len(keys), out


def _pick(routed, s):
    return routed[1][s]


def _find_in_shard(shard, pieces, what):
    """For each piece (keys, places) of the partitions routed to this
    shard, the global answer of each key: the first global index (-1 for
    none) or the count of matches."""
    out = []
    for keys, places in pieces:
        if len(keys) == 0 or len(shard.store) == 0:
            out.append(np.full(len(keys), -1 if what == "first" else 0, dtype=np.int64))
            continue
        if what == "first":
            local = shard.store.find_many(keys)
            found = np.where(local >= 0, shard.ids[np.maximum(local, 0)], -1)
            out.append(found)
        else:
            out.append(np.array([shard.store.count(k) for k in keys], dtype=np.int64))
    return out


def _merge(length, routed, answers, part, what):
    """One partition's answers from every shard: the least global index
    (or the sum of the counts) over the shards each key went to."""
    if what == "first":
        best = np.full(length, np.iinfo(np.int64).max, dtype=np.int64)
    else:
        best = np.zeros(length, dtype=np.int64)
    for s, shard_answers in enumerate(answers):
        places = routed[1][s][1]
        got = shard_answers[part]
        if what == "first":
            got = np.where(got < 0, np.iinfo(np.int64).max, got)
            np.minimum.at(best, places, got)
        else:
            np.add.at(best, places, got)
    if what == "first":
        best[best == np.iinfo(np.int64).max] = -1
    return best


class DistributedShardSet:
    """A shard set whose shards live on the workers of a Dask cluster.

    Made by :func:`from_shards` or :func:`from_store`. Every answer is that
    of one store holding every sub-list in order.

    Attributes
    ----------
    shard_count : int
        The number of shards.
    seed : int
        The seed of the multiset hash the shards were split by.
    element : str
        ``"int32"`` or ``"float64"``.
    """

    def __init__(self, client, shards, element, seed, size, folder=None):
        self._client = client
        self._shards = shards
        self._folder = folder
        self.element = element
        self.seed = seed
        self._size = size
        self._store_type = _store_type(element)

    @property
    def shard_count(self):
        return len(self._shards)

    def __len__(self):
        return self._size

    def _ask(self, keys, what):
        client = self._client
        n = self.shard_count
        if isinstance(keys, (da.Array, db.Bag)):
            parts = keys.to_delayed()
            if isinstance(keys, da.Array):
                if keys.ndim != 2 or len(keys.chunks[1]) != 1:
                    raise ValueError("a dask array of keys is 2-d, one key a row, chunked by rows")
                parts = [p[0] for p in parts]
                lengths = list(keys.chunks[0])
            else:
                lengths = None
            futures = client.compute(parts)
            lazy = True
        else:
            futures = [client.scatter(_as_store(keys, self._store_type))]
            lengths = None
            lazy = False
        if self._folder is not None:
            # Every worker maps the whole set: each partition of keys is
            # answered where it lies, and nothing moves but the answers.
            merged = [
                client.submit(_answer_here, self._folder, self.element, f, what, pure=False)
                for f in futures
            ]
            if not lazy:
                return merged[0].result()
            if lengths is None:
                lengths = client.gather([client.submit(len, m) for m in merged])
            return da.concatenate(
                [
                    da.from_delayed(dask.delayed(m), shape=(length,), dtype=np.int64)
                    for m, length in zip(merged, lengths)
                ]
            )
        routed = [
            client.submit(_route, f, self._store_type, n, self.seed, pure=False) for f in futures
        ]
        answers = []
        for s, shard in enumerate(self._shards):
            pieces = [client.submit(_pick, r, s, pure=False) for r in routed]
            answers.append(client.submit(_find_in_shard, shard, pieces, what, pure=False))
        merged = [
            client.submit(
                lambda r, a, p: _merge(r[0], r, a, p, what), r, answers, p, pure=False
            )
            for p, r in enumerate(routed)
        ]
        if not lazy:
            return merged[0].result()
        if lengths is None:
            lengths = client.gather([client.submit(lambda r: r[0], r) for r in routed])
        return da.concatenate(
            [
                da.from_delayed(dask.delayed(m), shape=(length,), dtype=np.int64)
                for m, length in zip(merged, lengths)
            ]
        )

    def find_many(self, keys):
        """The first global index of a match of each key, or -1.

        Parameters
        ----------
        keys : IntStore, DoubleStore, array_like, dask.array.Array or dask.bag.Bag
            The keys: a store; a 2-d array, one key a row; any iterable of
            keys; a 2-d dask array chunked by rows; or a dask bag of keys.

        Returns
        -------
        numpy.ndarray or dask.array.Array
            int64, one answer a key: numpy for keys in memory, a dask array
            (computed where the keys lie) for dask keys.
        """
        return self._ask(keys, "first")

    def count(self, keys):
        """The number of matches of each key, as :meth:`find_many` takes
        keys and gives answers."""
        return self._ask(keys, "count")

    def find(self, key):
        """The first global index of a match of `key`, or None."""
        found = int(self.find_many(self._store_type([key]))[0])
        return None if found < 0 else found


def from_shards(folder, client=None, replicate=False):
    """The shard set saved in `folder`, each shard mapped by a worker.

    Parameters
    ----------
    folder : str or os.PathLike
        A folder written by ``ShardSet.save``, at the same path on every
        worker.
    client : distributed.Client, optional
        The cluster's client; by default the current one.
    replicate : bool, optional
        False (the default): the shards are spread over the workers, each
        mapped by one, and keys travel to the shards that may hold their
        matches, so that a machine's memory holds only its own shards'
        pages. True: every worker maps the whole set and answers the keys
        it holds itself, with no keys moved; the fast choice where the
        workers share a machine (and so the pages), or each machine can
        hold every page its finds touch.

    Returns
    -------
    DistributedShardSet

    Raises
    ------
    BadFileError
        For a manifest that is not one this version writes, or a shard
        whose store or ids do not agree with it.
    OSError
        When a file cannot be read.
    """
    client = client or default_client()
    folder = os.fspath(folder)
    m = _read_manifest(folder)
    workers = list(client.scheduler_info()["workers"])
    shards = [
        client.submit(
            _open_shard,
            folder,
            m["element"],
            entry,
            m["size"],
            workers=[workers[i % len(workers)]] if workers else None,
            pure=False,
        )
        for i, entry in enumerate(m["shards"])
    ]
    wait(shards)
    for f in shards:
        f.result()  # raises the first worker's error here
    if replicate:
        # Each worker opens the whole set once, checking it as the C++ open
        # does (every id given once), before the first keys come.
        client.run(_open_here, folder, m["element"])
    return DistributedShardSet(client, shards, m["element"], m["seed"], m["size"],
                               folder if replicate else None)


def from_store(store, npartitions, client=None, seed=0):
    """`store` split into `npartitions` shards by multiset hash and
    scattered to the workers from the client.

    Parameters
    ----------
    store : IntStore or DoubleStore
    npartitions : int
        The number of shards, 1 to 65536.
    client : distributed.Client, optional
    seed : int, optional
        The seed of the multiset hash.

    Returns
    -------
    DistributedShardSet
    """
    client = client or default_client()
    stores, ids = store.partition(npartitions, seed=seed)
    element = "int32" if isinstance(store, _core.IntStore) else "float64"
    shards = [
        client.submit(_shard_of_store, s, i, pure=False)
        for s, i in zip(client.scatter(stores), client.scatter(ids))
    ]
    wait(shards)
    return DistributedShardSet(client, shards, element, seed, len(store))
