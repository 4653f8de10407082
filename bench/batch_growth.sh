#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a long batch keeps: runs mpegconv-cli over many copies of one short clip and samples the
# converter's open descriptors and resident memory as it goes. Every file should give back what it
# took, so both stay flat after the first few files.
#
#   bench/batch_growth.sh [-n FILES] [-w WORKDIR] [-b BUILD_DIR]
#
#   -n FILES    files in the batch (default 200)
#   -w WORKDIR  the clip, the copies and the outputs (default /tmp/mpegconv-batch)
#   -b BUILD    build tree (default <repo>/build)
#
# Prints one line per sample (files done, descriptors, resident memory in MB) and, at the end,
# the growth from the first quarter of the batch to its end, per file.
set -euo pipefail

files=200
work=/tmp/mpegconv-batch
build="$(cd "$(dirname "$0")/.." && pwd)/build"
while getopts "n:w:b:h" option; do
    case "$option" in
        n) files=$OPTARG ;;
        w) work=$OPTARG ;;
        b) build=$OPTARG ;;
        *) sed -n '2,13p' "$0"; exit 2 ;;
    esac
done

cli="$build/bin/mpegconv-cli"
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/in" "$work/out" "$work/settings"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25:duration=0.4 \
       -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.4 \
       -c:v libx264 -c:a aac "$work/in/c0000.mp4"
for ((i = 1; i < files; ++i)); do cp "$work/in/c0000.mp4" "$(printf '%s/in/c%04d.mp4' "$work" "$i")"; done

"$cli" --settings-dir "$work/settings" --progress none -o "$work/out" "$work"/in/*.mp4 \
    > "$work/log.txt" 2>&1 &
pid=$!
samples=()
while kill -0 "$pid" 2> /dev/null; do
    done_files=$(grep -c '^Done' "$work/log.txt" || true)
    fds=$(ls "/proc/$pid/fd" 2> /dev/null | wc -l)
    rss=$(awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status" 2> /dev/null || true)
    [ -n "$rss" ] && samples+=("$done_files $fds $rss") && echo "$done_files files: $fds descriptors, $rss MB"
    sleep 0.5
done
wait "$pid" || echo "mpegconv-cli exited with $?"
tail -1 "$work/log.txt"

printf '%s\n' "${samples[@]}" | awk -v n="$files" '
    $1 >= n / 4 && !first { f = $1; fd0 = $2; rss0 = $3; first = 1 }
    { l = $1; fd1 = $2; rss1 = $3 }
    END {
        if (!first || l == f) { print "too few samples"; exit }
        printf "from file %d to file %d: descriptors %d -> %d, resident %.1f -> %.1f MB (%.1f kB per file)\n",
               f, l, fd0, fd1, rss0, rss1, (rss1 - rss0) * 1024 / (l - f)
    }'
