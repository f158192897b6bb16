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


def _parts_of(keys, n, seed):
    """For each key the shards that may hold a match: (places, shards),
    one pair a (key, shard). An int key has one shard, its multiset hash's;
    a double key near a cell edge may have more (partitions_of)."""
    if isinstance(keys, _core.IntStore):
        return (np.arange(len(keys), dtype=np.int64),
                _core.partition_of(keys.multiset_hashes(seed), n).astype(np.int64))
    starts, parts = keys.partitions_of(n, seed=seed)
    places = np.repeat(np.arange(len(keys), dtype=np.int64), np.diff(starts))
    return places, parts.astype(np.int64)


def _route(store_type, n, seed, group_of, groups, *partitions):
    """The partitions of keys held by one worker, split for the groups of
    shards (the shards each worker holds): for each group, for each
    partition, the (shard, keys, places) of every shard of the group that
    some key is routed to."""
    out = [[] for _ in range(groups)]
    for keys in partitions:
        keys = _as_store(keys, store_type)
        places, parts = _parts_of(keys, n, seed)
        # Shard numbers fit 16 bits, which numpy's stable sort sorts by radix.
        order = np.argsort(parts.astype(np.uint16), kind="stable")
        parts = parts[order]
        places = places[order]
        bounds = np.searchsorted(parts, np.arange(n + 1))
        # One gather of the keys in shard order, then a run for each shard.
        ordered = keys.take(places)
        pieces = [[] for _ in range(groups)]
        for s in range(n):
            a, b = bounds[s], bounds[s + 1]
            if b > a:
                pieces[group_of[s]].append((s, ordered[a:b], places[a:b]))
        for g in range(groups):
            out[g].append(pieces[g])
    return out


def _pick(items, i):
    return items[i]


def _answer_group(group, what, *routed):
    """One group's answers, from the shards it holds ({shard number: shard}):
    for each worker's routed pieces, for each partition, the (places,
    answers) of each shard, each answer global (the first global index, or
    -1 for none; or the count of matches)."""
    out = []
    for partitions in routed:
        answered = []
        for pieces in partitions:
            found = []
            for s, keys, places in pieces:
                shard = group[s]
                if len(shard.store) == 0:
                    got = np.full(len(keys), -1 if what == "first" else 0, dtype=np.int64)
                elif what == "first":
                    local = shard.store.find_many(keys)
                    got = np.where(local >= 0, shard.ids[np.maximum(local, 0)], -1)
                else:
                    got = np.array([shard.store.count(k) for k in keys], dtype=np.int64)
                found.append((places, got))
            answered.append(found)
        out.append(answered)
    return out


_NONE = np.iinfo(np.int64).max


def _merge(lengths, what, *answers):
    """One worker's partitions' answers from every group: the least global
    index (or the sum of the counts) over the shards each key went to. A
    key goes to a shard once, so the places of one shard are distinct and
    plain indexing gathers and scatters them (ufunc.at, which allows
    repeats, costs ten times more)."""
    out = []
    for k, length in enumerate(lengths):
        best = np.full(length, _NONE if what == "first" else 0, dtype=np.int64)
        for group in answers:
            for places, got in group[k]:
                if what == "first":
                    best[places] = np.minimum(best[places], np.where(got < 0, _NONE, got))
                else:
                    best[places] += got
        if what == "first":
            best[best == _NONE] = -1
        out.append(best)
    return out


def _at(worker):
    """The placement of a task that must run on `worker`, when known."""
    return {} if worker is None else {"workers": [worker], "allow_other_workers": False}


def _lengths(*partitions):
    return [len(p) for p in partitions]


def _group(shards, *stores):
    return dict(zip(shards, stores))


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
        # The worker that holds each shard: every task that reads a shard
        # runs there, so that a shard never moves (the scheduler, which
        # cannot weigh a mapped store, might otherwise move it to the keys).
        where = client.who_has(shards)
        self._homes = [list(where.get(f.key) or where.get(str(f.key)) or ()) or None
                       for f in shards]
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
        return self._exchange(futures, what, lengths, lazy)

    def _exchange(self, futures, what, lengths, lazy):
        """The keys of `futures` routed to the shards and answered, as one
        exchange between the workers: each worker that holds keys routes
        all it holds in one task, split for each worker that holds shards;
        each of those answers everything routed to it in one task; each
        holder of keys merges the answers for its own keys. So keys and
        answers cross between two workers once each, in one piece, and the
        tasks are a few per worker, not a few per shard and partition."""
        client = self._client
        wait(futures)
        where = client.who_has(futures)
        holders = {}
        for f in futures:
            # The scheduler names a tuple key by its str().
            at = where.get(f.key) or where.get(str(f.key)) or ()
            holders.setdefault(at[0] if at else None, []).append(f)
        groups = {}
        for s, home in enumerate(self._homes):
            groups.setdefault(home[0] if home else None, []).append(s)
        group_of = np.zeros(self.shard_count, dtype=np.int64)
        for g, members in enumerate(groups.values()):
            group_of[members] = g
        # One shard group a worker, each a task where its shards lie.
        grouped = [
            client.submit(_group, members, *[self._shards[s] for s in members],
                          **_at(home), pure=False)
            for home, members in groups.items()
        ]
        routed = {
            h: client.submit(_route, self._store_type, self.shard_count, self.seed, group_of,
                             len(groups), *fs, **_at(h), pure=False)
            for h, fs in holders.items()
        }
        answers = []
        for g, home in enumerate(groups):
            pieces = [client.submit(_pick, r, g, **_at(h),
                                    pure=False) for h, r in routed.items()]
            answers.append(client.submit(_answer_group, grouped[g], what, *pieces,
                                         **_at(home), pure=False))
        place = {}
        for k, (h, fs) in enumerate(holders.items()):
            mine = [client.submit(_pick, a, k, **_at(home), pure=False)
                    for a, home in zip(answers, groups)]
            sizes = client.submit(_lengths, *fs,
                                  **_at(h), pure=False)
            merged = client.submit(_merge, sizes, what, *mine, **_at(h), pure=False)
            for i, f in enumerate(fs):
                place[f.key] = (merged, i, h)
        outs = [
            client.submit(_pick, place[f.key][0], place[f.key][1],
                          **_at(place[f.key][2]), pure=False)
            for f in futures
        ]
        if not lazy:
            return outs[0].result()
        if lengths is None:
            lengths = client.gather([client.submit(len, o) for o in outs])
        return da.concatenate(
            [
                da.from_delayed(dask.delayed(o), shape=(length,), dtype=np.int64)
                for o, length in zip(outs, lengths)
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
