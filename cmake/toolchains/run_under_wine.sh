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
libgcc=$(dirname "$(x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name)")
WINEPATH="Z:$(printf %s "$libgcc" | tr / '\\');Z:\\usr\\x86_64-w64-mingw32\\lib"
export WINEPREFIX WINEDEBUG WINEPATH
# Every program talks to the prefix's wineserver, which wine starts when
# none runs and which quits 3 seconds after its last program: a program
# that starts just then loses its server ("wine client error"). So the
# server is started here to stay 30 seconds, which outlasts every pause
# between the tests; it is already running for most calls, and says so.
/usr/lib/wine/wineserver -p30 2>/dev/null
# wine fills a new prefix on first use and says so on standard error: that
# happens once, here, under a lock, so that programs run at once neither
# race over it nor see its messages.
flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] ||
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1'
exec /usr/lib/wine/wine64 "$@"
