#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the list_test program given as $1 (through the emulator and its
# arguments that follow, in a cross build) with its standard output lost, on
# a full device and closed: each time it must exit 1 and say so in one line
# on standard error.
program=$1
shift
err=$(mktemp)
trap 'rm -f "$err"' EXIT
failed=0

expect_write_error() {
  status=$1
  reason=$2
  if [ "$status" -ne 1 ]; then
    echo "output $what: exit status $status, not 1" >&2
    failed=1
  fi
  # A Windows console program's line may end in CR LF.
  if [ "$(tr -d '\r' <"$err")" != "list_test: write error: $reason" ]; then
    echo "output $what: standard error was: $(cat "$err")" >&2
    failed=1
  fi
}

what="on a full device"
"$@" "$program" >/dev/full 2>"$err"
expect_write_error $? "No space left on device"

what="closed"
"$@" "$program" >&- 2>"$err"
expect_write_error $? "Bad file descriptor"

exit $failed
