#!/bin/sh
# The compiler launcher of the source checks: runs the compile command it is given with
# -fsyntax-only (parse and check, no code) and, when that succeeds, leaves an empty file where the
# build expects the object, so that the build only checks the source again when it changes.
out=""
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then out="$arg"; fi
  prev="$arg"
done
"$@" -fsyntax-only || exit $?
if [ -n "$out" ]; then : >"$out"; fi
