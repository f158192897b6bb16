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
from ._core import TOLERANCE, BadFileError, DoubleStore, IntStore, __version__, sort

__all__ = ["IntStore", "DoubleStore", "BadFileError", "sort", "TOLERANCE", "__version__"]
