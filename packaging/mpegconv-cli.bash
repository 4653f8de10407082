# SPDX-License-Identifier: GPL-2.0-or-later
# Bash completion for mpegconv-cli: its options, the words each option's value takes, and file
# names. bash-completion loads it on demand and lends it its helpers. The value words are the
# program's own (mpegconv-cli --help lists them): the packaging test checks that the program
# accepts every word offered here, and that every word --help lists is offered.

_mpegconv_cli_values() {
    case $1 in
        --kind) echo "mpeg2-ps mpeg1-system vcd svcd dvd avi asf mp4 mp4-avc 0 1 2 3 4 5 6 7 8" ;;
        --video-codec) echo "auto mpeg1 mpeg2 mpeg4 h264" ;;
        --rate-control) echo "constant variable quality" ;;
        --video-kbps | --max-kbps | --gop | --audio-kbps) echo "auto" ;;
        --b-frames) echo "0 1 2" ;;
        --scan) echo "progressive interlaced" ;;
        --aspect) echo "auto 4:3 16:9" ;;
        --audio-codec) echo "auto mp2 mp3 aac ac3" ;;
        --channels) echo "auto mono stereo" ;;
        --sample-rate) echo "auto 32000 44100 48000" ;;
        --size) echo "auto source 352x240 352x288 480x480 480x576 640x480 720x480 720x576 1280x720 1920x1080" ;;
        --shape) echo "keep stretch" ;;
        --deinterlace) echo "off auto on" ;;
        --frame-rate) echo "auto source 23.976 24 25 29.97 30 50 59.94 60" ;;
        --progress) echo "auto plain json none" ;;
        -j | --jobs) echo "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16" ;;
    esac
}

_mpegconv_cli() {
    local cur prev words cword split
    # Splits "--kind=dvd" into the option and its value, and keeps "4:3" one word.
    _init_completion -s -n : || return

    # After "--" every word is a file name.
    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    case $prev in
        -o | --output | --disc-image)
            _filedir
            return
            ;;
        --output-dir | --settings-dir)
            _filedir -d
            return
            ;;
        --quantiser | --progress-interval | --chapter-minutes)
            return
            ;;
        -j | --jobs | --progress | --kind | --video-codec | --rate-control | --video-kbps | --max-kbps | \
            --gop | --b-frames | --scan | --aspect | --audio-codec | --channels | --audio-kbps | \
            --sample-rate | --size | --shape | --deinterlace | --frame-rate)
            COMPREPLY=($(compgen -W "$(_mpegconv_cli_values "$prev")" -- "$cur"))
            __ltrim_colon_completions "$cur"
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output --output-dir -y --overwrite -n --no-overwrite
            --skip-existing --disc-image --chapter-minutes -j --jobs --settings-dir --show-settings --progress --progress-interval
            --gpu --no-gpu -v --version -h --help --kind --video-codec --rate-control --video-kbps
            --max-kbps --quantiser --gop --b-frames --scan --aspect --audio-codec --channels
            --audio-kbps --sample-rate --size --shape --deinterlace --frame-rate --" -- "$cur"))
        return
    fi

    _filedir
} &&
    complete -F _mpegconv_cli mpegconv-cli

# ex: filetype=sh
