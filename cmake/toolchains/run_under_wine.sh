#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Debian's wine64:
#   run_under_wine.sh WINEPREFIX PROGRAM [ARGUMENT...]
# The prefix is the caller's own (the build's), so runs neither share nor
# leave state elsewhere; wine's own messages are off, so that a program's
# standard error is its own; the mingw-w64 posix run-time DLLs (libstdc++,
# libgcc, winpthread) are on the DLL search path.
prefix=$1
shift
WINEPREFIX=$prefix
WINEDEBUG=-all
WINEPATH='Z:\usr\lib\gcc\x86_64-w64-mingw32\12-posix;Z:\usr\x86_64-w64-mingw32\lib'
export WINEPREFIX WINEDEBUG WINEPATH
exec /usr/lib/wine/wine64 "$@"
