#!/bin/sh
# Fails the build when a .COM image is over one 4 KiB cluster of the drive.
set -eu
image=$1
size=$(wc -c < "$image")
if [ "$size" -gt 4096 ]; then
  echo "$image: $size bytes, over the 4,096 of one cluster" >&2
  rm -f "$image"
  exit 1
fi
