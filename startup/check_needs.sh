#!/bin/sh
# Fails the build when the start-up rules, linked for DOS, need a symbol from outside other than the memcpy and
# memset every DOS program of ours has (platform/dos/memory.cpp).
set -eu
needed=$(nm -u "$1" | awk '{ print $NF }' | grep -v -x -e memcpy -e memset || true)
if [ -n "$needed" ]; then
  echo "$1: the start-up rules need what a DOS program has no library for: $needed" >&2
  exit 1
fi
