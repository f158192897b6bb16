# SPDX-License-Identifier: MIT
"""Stores of int32 and float64 lists with order-insensitive membership.

IntStore and DoubleStore keep many short lists packed in two numpy-visible
blocks and answer "does this list occur among them, in any order?" through
the library's membership index; sort() sorts numpy arrays in place with the
library's sorts. Stores save to files (save) and come back from them whole
(load) or mapped in place, read-only (map); BadFileError is the error for
a file that is damaged or of the other element type. See help(IntStore)
and docs/python.md.
"""
import json as _json
import os as _os

from ._core import (
    HASH_VERSION,
    TOLERANCE,
    BadFileError,
    DoubleShardSet,
    DoubleStore,
    IntShardSet,
    IntStore,
    __version__,
    concat,
    partition_of,
    sort,
)

__all__ = [
    "IntStore",
    "DoubleStore",
    "IntShardSet",
    "DoubleShardSet",
    "ShardSet",
    "BadFileError",
    "sort",
    "concat",
    "partition_of",
    "HASH_VERSION",
    "TOLERANCE",
    "__version__",
]


class ShardSet:
    """Makes the shard set of a store's element type: IntShardSet for
    IntStore, DoubleShardSet for DoubleStore. Every answer of a shard set is
    that of one store holding every sub-list in order."""

    def __new__(cls, *args, **kwargs):
        raise TypeError("make a shard set with ShardSet.from_store, from_batches or open")

    @staticmethod
    def _of(store):
        if isinstance(store, IntStore):
            return IntShardSet
        if isinstance(store, DoubleStore):
            return DoubleShardSet
        raise TypeError(f"a shard set holds IntStore or DoubleStore sub-lists, not {type(store).__name__}")

    @staticmethod
    def from_store(store, n, seed=0):
        """The sub-lists of `store`, in order, over n shards (1 to 65536)."""
        return ShardSet._of(store).from_store(store, n, seed)

    @staticmethod
    def from_batches(batches, n, seed=0):
        """The sub-lists of every store of `batches`, one after the other,
        over n shards: the class is that of the first batch's store."""
        batches = iter(batches)
        try:
            first = next(batches)
        except StopIteration:
            raise ValueError("from_batches needs at least one batch") from None

        def all_batches():
            yield first
            yield from batches

        return ShardSet._of(first).from_batches(all_batches(), n, seed)

    @staticmethod
    def open(folder):
        """The set saved in `folder`, each shard mapped; the manifest says
        which element type it holds."""
        path = _os.path.join(_os.fspath(folder), "manifest.json")
        try:
            with open(path, "rb") as f:
                element = _json.loads(f.read(1 << 26))["element"]
        except (ValueError, KeyError, TypeError) as e:
            raise BadFileError(f"{path} is not a shard set's manifest") from e
        cls = {"int32": IntShardSet, "float64": DoubleShardSet}.get(element)
        if cls is None:
            raise BadFileError(f"{path} holds elements of unknown type {element!r}")
        return cls.open(folder)
