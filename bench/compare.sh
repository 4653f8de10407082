#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times mpegconv-cli against ffmpeg on the same clips and settings, against the encoder alone,
# and against the machine's limit.
#
#   bench/compare.sh [-n RUNS] [-q] [-w WORKDIR] [-d SECONDS] [-b BUILD_DIR] [-B OLD_BUILD] [-c CASES]
#
#   -n RUNS     rounds per case (default 5): each round runs every command of the case once
#   -q          before each run, wait until the machine has been idle (< 15 % busy) for 3 s:
#               on a shared machine other people's builds otherwise decide the figures
#   -w WORKDIR  clips, settings folders and outputs (default /tmp/mpegconv-bench)
#   -d SECONDS  length of the 720p and 576p clips (default 20)
#   -b BUILD    build tree (default <repo>/build)
#   -B OLD      an older build (its tree, or a folder holding its mpegconv-cli) run beside the
#               new one in every round of every case: a column of its own and the ratio old / new
#   -c CASES    comma-separated, from 720p, 720p-crf18, 576p, dvd, 1080i-dvd, 1080i-vcd, folder,
#               long (default all but long)
#
# Cases:
#   720p        1280x720 25 fps H.264 (x264 CRF 23) + AAC into MPEG-2 8000 kbit/s + MP2
#               224 kbit/s, program stream (output kind 0); ffmpeg: -c:v mpeg2video -b:v 8M -c:a mp2
#               -b:a 224k. Its rounds also run the encode-only ceiling (the MPEG video encoder
#               filter alone, configured from the same videoconfig.cfg, fed raw I420 frames decoded
#               from the clip beforehand: bench_encode_ceiling) and the fixed costs (start-up and
#               shutdown): a 5-frame clip through mpegconv, no frame through the encoder alone.
#   720p-crf18  the same from a heavier source (x264 CRF 18: decoding costs more).
#   576p        the 720p clip scaled to 720x576 through the scaler's settings; ffmpeg adds -s.
#   dvd         1920x1080 25 fps H.264 (CRF 16, 15 s) to a PAL DVD (kind 4: 720x576 MPEG-2 at
#               6000 kbit/s, at most 9000, automatic sound: AC-3); ffmpeg: -target pal-dvd.
#   1080i-dvd   1920x1080 25i top-field-first MPEG-2 + MP2 in a transport stream (a camcorder's,
#               15 s) to the same DVD settings: the fields kept, scaled field by field; ffmpeg:
#               -target pal-dvd (which scales the woven frame and codes it progressive). PSNR
#               against the source scaled field by field.
#   1080i-vcd   the same source to a PAL VCD (kind 2: 352x288 MPEG-1 1150 kbit/s, automatic
#               sound), deinterlaced on the converter's automatic setting; ffmpeg: -vf yadif
#               -target pal-vcd. PSNR against the progressive picture at each frame's top-field
#               instant (the moving picture the interlaced clip was woven from), scaled: what an
#               ideal deinterlacer gives. Its 2-core limit counts deinterlacing as yadif costs.
#   folder      four 720p clips (four test patterns, 10 s each) to the same DVD settings, by one
#               command: mpegconv-cli -j 2 (two conversions at once) and -j 1 (one after the other),
#               against ffmpeg -target pal-dvd run on each clip in turn.
#   long        a 30-minute 320x240 clip (kind 0): peak memory, and the resident memory sampled
#               every 2 s, from the end of the first minute of output time to the end; from the
#               MP4 and from the same streams in Matroska (whose demuxer keeps no growing index).
#
# Within a round the commands run one after the other, starting with a different one each round,
# each under /usr/bin/time -v. Printed per command: median wall time, frames per second (output
# frames / median wall time, start-up included), CPU use ((user + system) / wall), median peak
# resident memory, the video stream's bit rate and the whole file's, and the PSNR of the output's
# picture against the source (ffmpeg's psnr filter, both timelines restarted at zero; for scaled
# outputs the reference is the source scaled by ffmpeg's lanczos scaler, a neutral reference that
# neither program uses; for the DVD also converted to SD colours). Ratios are the median
# of the per-round ratios: the machine's speed drifts between rounds, runs of one round see the
# same machine.
#
# The 2-core limit of a case: both cores busy all the time, (decoding + scaling + encoding CPU
# time) / 2, from the CPU seconds of decoding the clip's picture alone (ffmpeg, one thread, to
# nothing), of scaling it (where the size changes: the same with ffmpeg's bicubic scaler added,
# less the decoding alone) and of encoding its frames alone (bench_encode_ceiling on raw frames of
# the output's size). Sound and multiplexing are left out, so the limit is a little optimistic.
# "at N % of the limit" is limit / mpegconv's median wall time; "at the limit" is the ratio
# ffmpeg / mpegconv that a run taking exactly the limit would give, the most any converter doing
# this work on two cores can reach.
# Not part of `make test`: timings depend on the machine and its load.
set -euo pipefail

runs=5
work=/tmp/mpegconv-bench
seconds=20
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build"
cases="720p,720p-crf18,576p,dvd,1080i-dvd,1080i-vcd,folder"
quiet=0
old_cli=""
while getopts "n:qw:d:b:B:c:h" option; do
    case $option in
        n) runs=$OPTARG ;;
        q) quiet=1 ;;
        w) work=$OPTARG ;;
        d) seconds=$OPTARG ;;
        b) build=$OPTARG ;;
        B) if [ -x "$OPTARG/bin/mpegconv-cli" ]; then old_cli=$(cd "$OPTARG/bin" && pwd)/mpegconv-cli
           elif [ -x "$OPTARG/mpegconv-cli" ]; then old_cli=$(cd "$OPTARG" && pwd)/mpegconv-cli
           else echo "compare.sh: no mpegconv-cli in $OPTARG or $OPTARG/bin" >&2; exit 2; fi ;;
        c) cases=$OPTARG ;;
        *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
    esac
done

for tool in ffmpeg ffprobe cmake; do
    command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
    echo "compare.sh: /usr/bin/time is missing: install the Debian package 'time' (apt-get install time)" >&2
    exit 1
fi

cmake --build "$build" -j2 --target mpegconv-cli bench_make_settings bench_encode_ceiling >/dev/null
cli="$build/bin/mpegconv-cli"
mkdir -p "$work"
cd "$work"

make_clip() {  # make_clip FILE SECONDS WxH CRF: 25 fps H.264 + AAC stereo
    [ -s "$1" ] && return 0
    echo "generating $1 ($3 25 fps H.264 CRF $4 + AAC stereo, $2 s)"
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=$3:rate=25:duration=$2" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
        -c:v libx264 -preset medium -crf "$4" -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$1"
}
# make_interlaced_clip FILE SECONDS: 1920x1080 25i top field first, MPEG-2 20 Mbit/s + MP2 stereo in
# a transport stream, woven from a 50 fps moving picture; and FILE.reference.mp4, the frames of
# that picture at each woven frame's top-field instant (x264 CRF 10), the reference of a
# deinterlaced output.
make_interlaced_clip() {
    local fields="testsrc2=size=1920x1080:rate=50:duration=$2,scroll=h=0.005"
    if [ ! -s "$1" ]; then
        echo "generating $1 (1920x1080 25i TFF MPEG-2 + MP2 stereo, $2 s)"
        ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$fields" \
            -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
            -vf "interlace=scan=tff,format=yuv420p" -c:v mpeg2video -b:v 20M -maxrate 25M -bufsize 9781k \
            -flags +ilme+ildct -top 1 -c:a mp2 -b:a 384k -ac 2 -f mpegts "$1"
    fi
    [ -s "$1.reference.mp4" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$fields" \
        -vf "select=not(mod(n\\,2)),setpts=N/25/TB,format=yuv420p" -r 25 -c:v libx264 -preset fast -crf 10 \
        "$1.reference.mp4"
}
# (A transport stream lists its streams twice, under its program too: the first figure.)
frames_out() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$1" | awk 'NR == 1'; }
duration_of() { ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1"; }

short=clip-0.2s.mp4
make_clip "$short" 0.2 1280x720 23

# MPEG-2 at 8000 kbit/s, variable rate with the automatic maximum (the closest to ffmpeg's -b:v),
# automatic GOP; MP2 at 224 kbit/s; MPEG-2 program stream.
"$build/bin/bench_make_settings" "$work/settings-720p" --video-kbps 8000 --rate-control 1 --audio-kbps 224 --kind 0
"$build/bin/bench_make_settings" "$work/settings-576p" --video-kbps 8000 --rate-control 1 --audio-kbps 224 --kind 0 \
    --size 720x576
# What -target pal-dvd writes: 6000 kbit/s, at most 9000, 720x576; the sound automatic (AC-3 at
# 48 kHz; ffmpeg writes AC-3 at 448 kbit/s).
"$build/bin/bench_make_settings" "$work/settings-dvd" --video-kbps 6000 --max-kbps 9000 --rate-control 1 \
    --audio-kbps 0 --kind 4 --size 720x576
# What -target pal-vcd writes: the VCD's own rates (automatic), 352x288.
"$build/bin/bench_make_settings" "$work/settings-vcd" --video-kbps 0 --rate-control 0 --audio-kbps 0 --kind 2 \
    --size 352x288

median() { sort -g | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

busy_percent() {  # share of the CPUs busy over the next 3 s, from /proc/stat
    local a b
    a=($(head -1 /proc/stat)); sleep 3; b=($(head -1 /proc/stat))
    awk -v a="${a[*]}" -v b="${b[*]}" 'BEGIN {
        split(a, x); split(b, y); for (i = 2; i <= 9; i++) t += y[i] - x[i]
        idle = (y[5] - x[5]) + (y[6] - x[6]); printf "%d", t ? 100 - idle * 100 / t : 0 }'
}
busy_starts=0
wait_quiet() {  # gives up after about 5 minutes, and counts the run as started on a busy machine
    ((quiet)) || return 0
    local tries=0
    while (($(busy_percent) >= 15)); do
        ((++tries < 60)) || { ((++busy_starts)); return 0; }
        sleep 2
    done
}

# time_run TAG COMMAND...: runs once under /usr/bin/time -v, appends "wall cpu% peakMB cpuSeconds"
# to TAG.times.
time_run() {
    local tag=$1; shift
    wait_quiet
    if ! /usr/bin/time -v -o "$tag.timev" "$@" >"$tag.log" 2>&1; then
        echo "compare.sh: $tag failed:" >&2; tail -5 "$tag.log" >&2; exit 1
    fi
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = (n == 3) ? p[1]*3600 + p[2]*60 + p[3] : p[1]*60 + p[2] }
        /User time/ { user = $2 } /System time/ { sys = $2 } /Maximum resident/ { rss = $2 }
        END { printf "%.3f %.0f %.1f %.3f\n", wall, (user + sys) * 100 / wall, rss / 1024, user + sys }' "$tag.timev" >>"$tag.times"
}

column_median() { awk -v c="$2" '{print $c}' "$1.times" | median; }
# paired_median TAG_A TAG_B EXPRESSION: median over rounds of EXPRESSION(a, b) of the wall times.
paired_median() {
    paste -d' ' <(awk '{print $1}' "$1.times") <(awk '{print $1}' "$2.times") | awk "{a = \$1; b = \$2; print $3}" | median
}

video_kbps() {  # bit rate of the output's video stream from its packet sizes, over its length
    local d; d=$(duration_of "$1")
    ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" |
        awk -v d="$d" '{s += $1} END {printf "%.0f", s * 8 / d / 1000}'
}
file_kbps() { stat -c %s "$1" | awk -v d="$(duration_of "$1")" '{printf "%.0f", $1 * 8 / d / 1000}'; }
psnr() {  # psnr OUTPUT CLIP [WxH [MODES]]: average PSNR of OUTPUT's picture against CLIP (scaled to
          # WxH by lanczos; MODES, words: sd, its colours converted from HD's BT.709 to SD's BT.601 as
          # they must be on a disc, whose players read an SD picture's colours as BT.601; fields,
          # scaled field by field)
    local reference="[1:v]setpts=PTS-STARTPTS"
    [ -n "${3:-}" ] && reference="$reference,scale=${3/x/:}:flags=lanczos"
    [[ " ${4:-} " == *" fields "* ]] && reference="$reference:interl=1"
    [[ " ${4:-} " == *" sd "* ]] && reference="$reference:in_color_matrix=bt709:out_color_matrix=bt601"
    ffmpeg -hide_banner -nostats -i "$1" -i "$2" \
        -lavfi "[0:v]setpts=PTS-STARTPTS[a];$reference[b];[a][b]psnr" -f null - 2>&1 |
        sed -n 's/.*PSNR .* average:\([0-9.inf]*\).*/\1/p' | tail -1 | awk '{printf "%.2f", $1}'
}

report() {  # report LABEL TAG OUTPUT CLIP [WxH [MODES]]
    local wall cpu rss frames
    wall=$(column_median "$2" 1); cpu=$(column_median "$2" 2); rss=$(column_median "$2" 3)
    frames=$(frames_out "$3")
    printf '  %-9s wall %6.2f s  %6.1f fps  cpu %4.0f %%  peak %6.1f MB  video %5s kbit/s  file %5s kbit/s  PSNR %s dB  (%s frames)\n' \
        "$1" "$wall" "$(awk -v f="$frames" -v w="$wall" 'BEGIN{print f / w}')" "$cpu" "$rss" \
        "$(video_kbps "$3")" "$(file_kbps "$3")" "$(psnr "$3" "$4" "${5:-}" "${6:-}")" "$frames"
}

# two_core_limit NAME CLIP WxH SETTINGS [MODES]: measures decode-only and encode-only CPU seconds
# once (the median of three runs each) and prints the limit against mpegconv's median wall time.
# With "deinterlaced" among MODES the limit also counts deinterlacing: yadif (one thread) before
# the scaling, less the scaling alone.
two_core_limit() {
    local name=$1 clip=$2 size=$3 settings=$4 raw="$1.i420" w h decode scale=0 deinterlace=0 encode limit mine theirs
    local scaled yadif="" prefix=""
    w=${size%x*}; h=${size#*x}
    scaled=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$clip")
    [ "$scaled" = "$size" ] && scaled="" || scaled=1
    [[ " ${5:-} " == *" deinterlaced "* ]] && { yadif=1; prefix="yadif,"; }
    [ -s "$raw" ] || ffmpeg -hide_banner -loglevel error -y -i "$clip" -vf "${prefix}scale=$w:$h:flags=bicubic" \
        -f rawvideo -pix_fmt yuv420p "$raw"
    rm -f "$name-decode.times" "$name-scale.times" "$name-deinterlace.times" "$name-encode.times"
    for ((i = 0; i < 3; i++)); do
        time_run "$name-decode" ffmpeg -hide_banner -nostats -threads 1 -i "$clip" -map 0:v -f null -
        [ -n "$scaled" ] && time_run "$name-scale" ffmpeg -hide_banner -nostats -threads 1 -filter_threads 1 \
            -i "$clip" -map 0:v -vf "scale=$w:$h:flags=bicubic" -f null -
        [ -n "$yadif" ] && time_run "$name-deinterlace" ffmpeg -hide_banner -nostats -threads 1 -filter_threads 1 \
            -i "$clip" -map 0:v -vf "yadif,scale=$w:$h:flags=bicubic" -f null -
        time_run "$name-encode" "$build/bin/bench_encode_ceiling" "$settings" "$raw" "$w" "$h" 25
    done
    decode=$(column_median "$name-decode" 4); encode=$(column_median "$name-encode" 4)
    [ -n "$scaled" ] && scale=$(awk -v s="$(column_median "$name-scale" 4)" -v d="$decode" 'BEGIN {print (s > d) ? s - d : 0}')
    [ -n "$yadif" ] && deinterlace=$(awk -v y="$(column_median "$name-deinterlace" 4)" -v s="$scale" -v d="$decode" \
        'BEGIN {print (y > s + d) ? y - s - d : 0}')
    limit=$(awk -v d="$decode" -v s="$scale" -v y="$deinterlace" -v e="$encode" 'BEGIN {print (d + s + y + e) / 2}')
    mine=$(column_median "$name-mpegconv" 1); theirs=$(column_median "$name-ffmpeg" 1)
    if [ -n "$yadif" ]; then
        printf '  2-core limit: decoding %.2f s + deinterlacing %.2f s + scaling %.2f s + encoding %.2f s of CPU, / 2 = %.2f s\n' \
            "$decode" "$deinterlace" "$scale" "$encode" "$limit"
    else
        printf '  2-core limit: decoding %.2f s + scaling %.2f s + encoding %.2f s of CPU, / 2 = %.2f s\n' \
            "$decode" "$scale" "$encode" "$limit"
    fi
    printf '  mpegconv %.2f s: at %.0f %% of the limit; at the limit ffmpeg / mpegconv would be %.2f\n' \
        "$mine" "$(awk -v l="$limit" -v m="$mine" 'BEGIN {print l / m * 100}')" \
        "$(awk -v l="$limit" -v t="$theirs" 'BEGIN {print t / l}')"
}

# old_against_new TAG: the old build's wall and CPU seconds against the new build's, round by round.
old_against_new() {
    printf '  old build / new build: wall %.3f, CPU seconds %.3f (above 1: the new build is quicker)\n' \
        "$(paired_median "$1-old" "$1-mpegconv" 'a / b')" \
        "$(paste -d' ' <(awk '{print $4}' "$1-old.times") <(awk '{print $4}' "$1-mpegconv.times") | awk '{print $1 / $2}' | median)"
}

run_case() {  # run_case NAME CLIP SETTINGS_DIR "FFMPEG OUTPUT OPTIONS" [WxH [MODES [REFERENCE]]]
    # MODES, words: sd (PSNR against SD colours), fields (the reference scaled field by field),
    # deinterlaced (the limit counts deinterlacing). REFERENCE: the PSNR's reference, else CLIP.
    local name=$1 clip=$2 settings=$3 theirs_options=$4 size=${5:-} modes=${6:-} reference=${7:-$2} commands=() frames_in
    read -r -a theirs_options <<<"$theirs_options"
    frames_in=$(frames_out "$clip")
    commands=(mine theirs)
    [ -n "$old_cli" ] && commands+=(old)
    local raw=""
    if [ "$name" = 720p ]; then
        raw="$name-source.i420"
        [ -s "$raw" ] || ffmpeg -hide_banner -loglevel error -y -i "$clip" -f rawvideo -pix_fmt yuv420p "$raw"
        cat "$raw" >/dev/null  # into the page cache before the first run
        commands+=(ceiling ceiling_empty short)
    fi
    rm -f "$name-mpegconv.times" "$name-ffmpeg.times" "$name-old.times"
    [ "$name" = 720p ] && rm -f ceiling.times ceiling-empty.times short-mpegconv.times
    for ((i = 0; i < runs; i++)); do
        for ((k = 0; k < ${#commands[@]}; k++)); do
            case ${commands[(i + k) % ${#commands[@]}]} in
                mine) time_run "$name-mpegconv" "$cli" -y --settings-dir "$settings" "$clip" -o "$name-mpegconv.mpg" ;;
                old) time_run "$name-old" "$old_cli" -y --settings-dir "$settings" "$clip" -o "$name-old.mpg" ;;
                theirs) time_run "$name-ffmpeg" ffmpeg -hide_banner -nostats -y -i "$clip" "${theirs_options[@]}" \
                            "$name-ffmpeg.mpg" ;;
                ceiling) time_run ceiling "$build/bin/bench_encode_ceiling" "$settings" "$raw" 1280 720 25 ;;
                ceiling_empty) time_run ceiling-empty "$build/bin/bench_encode_ceiling" "$settings" /dev/null 1280 720 25 ;;
                short) time_run short-mpegconv "$cli" -y --settings-dir "$settings" "$short" -o short-mpegconv.mpg ;;
            esac
        done
    done
    echo "$name ($frames_in frames in, $runs rounds, load $(cut -d' ' -f1-3 /proc/loadavg) after)"
    report mpegconv "$name-mpegconv" "$name-mpegconv.mpg" "$reference" "$size" "$modes"
    report ffmpeg "$name-ffmpeg" "$name-ffmpeg.mpg" "$reference" "$size" "$modes"
    [ -n "$old_cli" ] && report old "$name-old" "$name-old.mpg" "$reference" "$size" "$modes"
    if [[ " $modes " == *" sd "* ]]; then
        local against="the source scaled"
        [[ " $modes " == *" fields "* ]] && against="the source scaled field by field"
        [ "$reference" != "$clip" ] && against="the progressive picture at each frame's top-field instant, scaled"
        echo "  (PSNR against $against and converted to SD colours, BT.601, as a disc player shows it)"
    fi
    printf '  wall-time ratio ffmpeg / mpegconv: %.2f\n' "$(paired_median "$name-ffmpeg" "$name-mpegconv" 'a / b')"
    [ -n "$old_cli" ] && old_against_new "$name"
    printf '  peak memory mpegconv - ffmpeg: %+.1f MB\n' \
        "$(awk -v a="$(column_median "$name-ffmpeg" 3)" -v b="$(column_median "$name-mpegconv" 3)" 'BEGIN {print b - a}')"
    local out_size=${size:-$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$clip")}
    two_core_limit "$name" "$clip" "$out_size" "$settings" "$modes"
    [ "$name" = 720p ] || return 0

    local wall fixed_mine fixed_ceiling short_frames
    wall=$(column_median ceiling 1)
    fixed_mine=$(column_median short-mpegconv 1)
    fixed_ceiling=$(column_median ceiling-empty 1)
    short_frames=$(frames_out short-mpegconv.mpg)
    echo "  ceiling: the video encoder filter alone on raw 1280x720 I420 frames from the page cache"
    printf '  encoder   wall %6.2f s  %6.1f fps  cpu %4.0f %%  peak %6.1f MB  (in-process %s)\n' "$wall" \
        "$(awk -v f="$frames_in" -v w="$wall" 'BEGIN{print f / w}')" "$(column_median ceiling 2)" \
        "$(column_median ceiling 3)" "$(grep -o 'streaming.*' ceiling.log)"
    printf '  fixed costs (start-up and shutdown): mpegconv %.2f s (%s frames), encoder alone %.2f s (no frame): %+.2f s\n' \
        "$fixed_mine" "$short_frames" "$fixed_ceiling" "$(awk -v a="$fixed_mine" -v b="$fixed_ceiling" 'BEGIN {print a - b}')"
    printf '  mpegconv / ceiling, frames per second of whole runs: %.0f %%\n' \
        "$(paired_median ceiling 720p-mpegconv 'a / b * 100')"
    # Steady state: what the frames cost beyond the fixed costs.
    awk -v f="$frames_in" -v m="$(column_median 720p-mpegconv 1)" -v c="$wall" -v fm="$fixed_mine" \
        -v sf="$short_frames" -v fc="$fixed_ceiling" \
        'BEGIN {a = (f - sf) / (m - fm); b = f / (c - fc)
                printf "  steady state: mpegconv %.0f fps, encoder alone %.0f fps: %.0f %%\n", a, b, a / b * 100}'
}

# A folder of four 720p clips to DVD: the converter's several jobs against ffmpeg one clip after
# the other.
run_folder() {
    local patterns=(testsrc2 smptehdbars mandelbrot rgbtestsrc) clips=() i commands=(j2 j1 theirs)
    for i in 0 1 2 3; do
        local clip=folder-clip$i.mp4
        if [ ! -s "$clip" ]; then
            echo "generating $clip (1280x720 25 fps H.264 CRF 23 + AAC stereo, 10 s)"
            ffmpeg -hide_banner -loglevel error -y -f lavfi -i "${patterns[$i]}=size=1280x720:rate=25" \
                -f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=48000" -t 10 \
                -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 "$clip"
        fi
        clips+=("$clip")
    done
    [ -n "$old_cli" ] && commands+=(old)
    rm -f folder-j2.times folder-j1.times folder-ffmpeg.times folder-old.times
    for ((r = 0; r < runs; r++)); do
        for ((k = 0; k < ${#commands[@]}; k++)); do
            case ${commands[(r + k) % ${#commands[@]}]} in
                j2) rm -rf folder-j2 && mkdir folder-j2
                    time_run folder-j2 "$cli" -y --settings-dir "$work/settings-dvd" -j 2 -o folder-j2 "${clips[@]}" ;;
                j1) rm -rf folder-j1 && mkdir folder-j1
                    time_run folder-j1 "$cli" -y --settings-dir "$work/settings-dvd" -j 1 -o folder-j1 "${clips[@]}" ;;
                old) rm -rf folder-old && mkdir folder-old
                    time_run folder-old "$old_cli" -y --settings-dir "$work/settings-dvd" -j 2 -o folder-old "${clips[@]}" ;;
                theirs) rm -rf folder-ffmpeg && mkdir folder-ffmpeg
                    time_run folder-ffmpeg sh -c 'for c; do ffmpeg -hide_banner -nostats -loglevel error -y -i "$c" \
                        -target pal-dvd "folder-ffmpeg/${c%.mp4}.mpg" || exit 1; done' sh "${clips[@]}" ;;
            esac
        done
    done
    echo "folder (four 10 s 1280x720 clips to DVD, $runs rounds, load $(cut -d' ' -f1-3 /proc/loadavg) after)"
    local tag
    for tag in j2 j1 ffmpeg old; do
        [ -s "folder-$tag.times" ] || continue
        printf '  %-9s wall %6.2f s  cpu %4.0f %%  CPU %6.2f s  peak %6.1f MB  (%s outputs)\n' "$tag" \
            "$(column_median "folder-$tag" 1)" "$(column_median "folder-$tag" 2)" "$(column_median "folder-$tag" 4)" \
            "$(column_median "folder-$tag" 3)" "$(ls "folder-$tag" | wc -l)"
    done
    printf '  wall-time ratio ffmpeg one by one / mpegconv -j 2: %.2f, / mpegconv -j 1: %.2f\n' \
        "$(paired_median folder-ffmpeg folder-j2 'a / b')" "$(paired_median folder-ffmpeg folder-j1 'a / b')"
    printf '  -j 1 / -j 2: %.2f (above 1: two jobs at once are quicker)\n' "$(paired_median folder-j1 folder-j2 'a / b')"
    [ -n "$old_cli" ] && printf '  old build -j 2 / new build -j 2: %.3f\n' "$(paired_median folder-old folder-j2 'a / b')"
    return 0
}

# Memory over a long run: the resident set every 2 s while a 30-minute clip converts.
run_long() {
    local mp4=clip-long-320x240.mp4 mkv=clip-long-320x240.mkv
    make_clip "$mp4" 1800 320x240 23
    # The same streams in Matroska: MP4's demuxer fills its sample index (about 36 bytes a sample,
    # 129 000 samples here) as it reads, so the MP4 run's growth includes that index.
    [ -s "$mkv" ] || ffmpeg -hide_banner -loglevel error -y -i "$mp4" -c copy "$mkv"
    long_run long "$mp4"
    long_run long-mkv "$mkv"
}

# long_run TAG CLIP: one conversion, its resident set every 2 s, and its growth.
long_run() {
    local tag=$1 clip=$2 pid samples=$1-rss.samples
    wait_quiet
    rm -f "$samples"
    /usr/bin/time -v -o "$tag.timev" "$cli" -y --settings-dir "$work/settings-720p" "$clip" -o "$tag-mpegconv.mpg" >"$tag.log" 2>&1 &
    pid=$!
    local child
    sleep 0.5
    child=$(pgrep -P "$pid" -f mpegconv-cli | head -1 || true)
    while kill -0 "$pid" 2>/dev/null; do
        [ -n "$child" ] && awk -v t="$SECONDS" '/VmRSS/ {print t, $2 / 1024}' "/proc/$child/status" 2>/dev/null >>"$samples" || true
        sleep 2
    done
    wait "$pid"
    local wall peak
    wall=$(awk -F': ' '/Elapsed/ {n = split($2, p, ":"); print (n == 3) ? p[1]*3600 + p[2]*60 + p[3] : p[1]*60 + p[2]}' "$tag.timev")
    peak=$(awk -F': ' '/Maximum resident/ {print $2 / 1024}' "$tag.timev")
    echo "$tag (30 min of 320x240 from $clip, $(frames_out "$tag-mpegconv.mpg") frames out in $wall s)"
    printf '  peak %.1f MB; resident set sampled every 2 s: %s samples\n' "$peak" "$(wc -l <"$samples")"
    # From the end of the first minute of output time (a 30th of the run) to the end.
    awk -v n="$(wc -l <"$samples")" 'NR == int(n / 30) + 1 {first = $2} {last = $2; if ($2 > max) max = $2}
        END {printf "  after the first minute %.1f MB, at the end %.1f MB, highest %.1f MB: growth %+.1f MB\n",
             first, last, max, last - first}' "$samples"
}

IFS=, read -r -a wanted <<<"$cases"
for case in "${wanted[@]}"; do
    case $case in
        720p)
            make_clip "clip-${seconds}s.mp4" "$seconds" 1280x720 23
            run_case 720p "clip-${seconds}s.mp4" "$work/settings-720p" "-c:v mpeg2video -b:v 8M -c:a mp2 -b:a 224k" ;;
        720p-crf18)
            make_clip "clip-${seconds}s-crf18.mp4" "$seconds" 1280x720 18
            run_case 720p-crf18 "clip-${seconds}s-crf18.mp4" "$work/settings-720p" \
                "-c:v mpeg2video -b:v 8M -c:a mp2 -b:a 224k" ;;
        576p)
            make_clip "clip-${seconds}s.mp4" "$seconds" 1280x720 23
            run_case 576p "clip-${seconds}s.mp4" "$work/settings-576p" \
                "-s 720x576 -c:v mpeg2video -b:v 8M -c:a mp2 -b:a 224k" 720x576 ;;
        dvd)
            make_clip clip-15s-1080p-crf16.mp4 15 1920x1080 16
            run_case dvd clip-15s-1080p-crf16.mp4 "$work/settings-dvd" "-target pal-dvd" 720x576 sd ;;
        1080i-dvd)
            make_interlaced_clip clip-15s-1080i25.ts 15
            run_case 1080i-dvd clip-15s-1080i25.ts "$work/settings-dvd" "-target pal-dvd" 720x576 "sd fields" ;;
        1080i-vcd)
            make_interlaced_clip clip-15s-1080i25.ts 15
            run_case 1080i-vcd clip-15s-1080i25.ts "$work/settings-vcd" "-vf yadif -target pal-vcd" 352x288 \
                "sd deinterlaced" clip-15s-1080i25.ts.reference.mp4 ;;
        folder) run_folder ;;
        long) run_long ;;
        *) echo "compare.sh: unknown case $case" >&2; exit 2 ;;
    esac
done
((quiet && busy_starts)) && echo "note: $busy_starts runs started while the machine was busy"
exit 0
