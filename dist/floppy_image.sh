#!/bin/sh
# Makes VLOGO.IMG: a 1.44 MB FAT12 floppy labelled VLOGO holding the files
# named, in that order, made as MS-DOS 4.0 reads it right in drive B: too.
# The same files make the same bytes: a fixed volume id, and every time on
# it SOURCE_DATE_EPOCH's (else the last commit's, else 1980's start).
#   floppy_image.sh OUTPUT SOURCE_DIR FILE...
# MKFS_FAT names mkfs.fat where it is not on the PATH (/usr/sbin for users).
set -eu
output=$1
source_dir=$2
shift 2
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
export SOURCE_DATE_EPOCH TZ=UTC
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
rm -f "$output.new"
"${MKFS_FAT:-mkfs.fat}" -C -F 12 -f 2 -r 224 -s 1 -S 512 -M 0xF0 -n VLOGO -i 564C4F47 "$output.new" 1440 >/dev/null
# mkfs.fat dates the label's entry (the root folder's first, at sector 19)
# with the clock: it gets the files' time instead, in DOS's packing.
eval "$(date -u -d "@$SOURCE_DATE_EPOCH" '+year=%Y month=%-m day=%-d hour=%-H minute=%-M second=%-S')"
[ "$year" -ge 1980 ] || { year=1980 month=1 day=1 hour=0 minute=0 second=0; }
time=$(( hour * 2048 + minute * 32 + second / 2 ))
date=$(( (year - 1980) * 512 + month * 32 + day ))
stamp=$(printf '\\%03o\\%03o\\%03o\\%03o' $((time & 255)) $((time >> 8)) $((date & 255)) $((date >> 8)))
root=$((19 * 512))
printf "\\000$stamp" | dd of="$output.new" bs=1 seek=$((root + 13)) conv=notrunc status=none
printf "$stamp" | dd of="$output.new" bs=1 seek=$((root + 22)) conv=notrunc status=none
printf '%b' "$(printf '\\%03o\\%03o' $((date & 255)) $((date >> 8)))" | dd of="$output.new" bs=1 seek=$((root + 18)) conv=notrunc status=none
for file in "$@"; do
  name=$(basename "$file")
  cp "$file" "$stage/$name"
  touch -d "@$SOURCE_DATE_EPOCH" "$stage/$name"
  MTOOLS_SKIP_CHECK=1 mcopy -m -i "$output.new" "$stage/$name" "::$name"
done
mv "$output.new" "$output"
