#!/bin/sh
# Fails the build when a linked DOS program holds what real mode cannot run:
# exception or unwind tables, static constructors, libgcc's helpers.
set -eu
elf=$1
bad=$(objdump -h "$elf" | awk '$2 ~ /^\.(eh_frame|gcc_except_table|init_array|ctors)/ && $3 !~ /^0+$/ { print $2 }')
if [ -n "$bad" ]; then
  echo "$elf: sections a DOS program must not have: $bad" >&2
  exit 1
fi
helpers=$(nm "$elf" | awk '$NF ~ /^__(u?(div|mod)di3|popcount|ashldi3|lshrdi3|ashrdi3|muldi3|gxx_personality|cxa_)/ { print $NF }')
if [ -n "$helpers" ]; then
  echo "$elf: runtime helpers that the DOS build has no library for: $helpers" >&2
  exit 1
fi
