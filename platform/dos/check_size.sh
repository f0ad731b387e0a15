#!/bin/sh
# Fails the build when a .COM image is over its limit: VLOGO.COM's is one
# 4 KiB cluster of the drive.
set -eu
image=$1
limit=${2:-4096}
size=$(wc -c < "$image")
if [ "$size" -gt "$limit" ]; then
  echo "$image: $size bytes, over its limit of $limit" >&2
  rm -f "$image"
  exit 1
fi
