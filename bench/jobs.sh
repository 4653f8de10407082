#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times mpegconv-cli converting four 720p clips to a PAL DVD one after the other (-j 1) and two
# at a time (-j 2), to choose the converter's default for -j.
#
#   bench/jobs.sh [-n ROUNDS] [-q] [-w WORKDIR] [-d SECONDS] [-b BUILD_DIR] [-J "1 2"]
#
#   -n ROUNDS   rounds (default 3): each round runs every -j value once, starting with a
#               different one each round
#   -q          before each run, wait until the machine has been idle (< 15 % busy) for 3 s:
#               on a shared machine other people's builds otherwise decide the figures
#   -w WORKDIR  clips, settings folder and outputs (default /tmp/mpegconv-bench-jobs)
#   -d SECONDS  length of each clip (default 10)
#   -b BUILD    build tree (default <repo>/build)
#   -J VALUES   the -j values to compare (default "1 2")
#
# The clips: 1280x720 25 fps H.264 (x264 veryfast, CRF 23) + AAC, four different test patterns so that no
# cache of one decides. Each run converts all four with --kind dvd (720x576 MPEG-2, AC-3) into a
# fresh folder and is timed by the wall clock; the CPU time of the run (user + system) shows
# how busy it kept the cores. Prints one line per run and the median per -j value.
set -euo pipefail

rounds=3 quiet=0 work=/tmp/mpegconv-bench-jobs seconds=10 values="1 2"
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
while getopts "n:qw:d:b:J:" opt; do
    case $opt in
    n) rounds=$OPTARG ;;
    q) quiet=1 ;;
    w) work=$OPTARG ;;
    d) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    J) values=$OPTARG ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
    esac
done
cli=$build/bin/mpegconv-cli
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
mkdir -p "$work/settings"

patterns=(testsrc2 smptehdbars mandelbrot rgbtestsrc)
clips=()
for i in 0 1 2 3; do
    clip=$work/clip$i.mp4
    if [ ! -s "$clip" ]; then
        ffmpeg -v error -y -f lavfi -i "${patterns[$i]}=size=1280x720:rate=25" \
            -f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=48000" -t "$seconds" \
            -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
    fi
    clips+=("$clip")
done

wait_idle() {
    local idle=0 a b
    while [ $idle -lt 3 ]; do
        read -r _ a1 a2 a3 a4 _ < /proc/stat
        sleep 1
        read -r _ b1 b2 b3 b4 _ < /proc/stat
        a=$(( (b1 + b2 + b3) - (a1 + a2 + a3) ))
        b=$(( a + b4 - a4 ))
        if [ $b -gt 0 ] && [ $(( 100 * a / b )) -lt 15 ]; then idle=$((idle + 1)); else idle=0; fi
    done
}

declare -A times
for round in $(seq 1 "$rounds"); do
    order=($values)
    # A different first value each round.
    shift_by=$(( (round - 1) % ${#order[@]} ))
    order=("${order[@]:$shift_by}" "${order[@]:0:$shift_by}")
    for jobs in "${order[@]}"; do
        out=$work/out-j$jobs
        rm -rf "$out" && mkdir -p "$out"
        [ $quiet -eq 1 ] && wait_idle
        start=$(date +%s.%N)
        /usr/bin/time -f "%U %S" -o "$work/cpu" \
            "$cli" --settings-dir "$work/settings" --kind dvd --progress none -j "$jobs" -o "$out" "${clips[@]}" 2> "$work/log-j$jobs"
        end=$(date +%s.%N)
        wall=$(echo "$end - $start" | bc)
        read -r user sys < "$work/cpu"
        made=$(ls "$out" | wc -l)
        printf 'round %d  -j %s  %6.2f s wall  %6.2f s CPU  %d outputs\n' "$round" "$jobs" "$wall" "$(echo "$user + $sys" | bc)" "$made"
        times[$jobs]="${times[$jobs]:-} $wall"
    done
done

echo "median wall clock of $rounds rounds, four ${seconds}-second 720p clips to DVD, $(nproc) cores:"
for jobs in $values; do
    median=$(echo ${times[$jobs]} | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
    printf '  -j %s  %6.2f s\n' "$jobs" "$median"
done
