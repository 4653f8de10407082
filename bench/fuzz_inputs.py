#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Damaged inputs through mpegconv-cli: counts of how each run ends.

    bench/fuzz_inputs.py [-n RUNS] [-s SEED] [-t SECONDS] [-w WORKDIR] [-b BUILD_DIR] [--keep]

Makes one short clip of every container the converter reads (ffmpeg lavfi sources), then, run
after run, damages a copy (bytes changed, a block zeroed, the file cut, the head of one file
spliced onto the body of another, a chunk duplicated) and converts it into a random output kind,
each run bounded by `timeout`. Every run ends as one of:

    done+readable    exit 0 or 3 and ffprobe reads the output back
    done+unreadable  exit 0 or 3 but the output is missing, empty or ffprobe rejects it: a lie
    done+short       exit 0 (whole) but the output is over half a second shorter than what
                     ffmpeg decodes of the damaged input: a lie too
    failed           exit 1 with a message on stderr
    failed-silent    exit 1 without one
    timeout          the bound passed (the converter hung)
    crash            ended by a signal, or an exit code the converter never gives

A summary per outcome (and per container and per kind) closes the run; with --log every run's
line (seed, mutation, kind, exit code, outcome, output size, first complaint) goes to a file, so
that a case can be made again with the same seed. The same seed gives the same damaged files and
kinds, so two builds can be compared run for run (-b).
"""

import argparse
import collections
import json
import os
import random
import shutil
import subprocess
import sys

CLIPS = {
    # name: ffmpeg output arguments (after the lavfi inputs)
    "mjpeg-pcm.avi": ["-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"],
    "mpeg4-mp3.avi": ["-c:v", "mpeg4", "-c:a", "libmp3lame"],
    "h264-aac.mp4": ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "h264-aac.mkv": ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "vp8-vorbis.webm": ["-c:v", "libvpx", "-b:v", "300k", "-c:a", "libvorbis"],
    "mpeg2-mp2.mpg": ["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"],
    "mpeg2-mp2.ts": ["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"],
    "wmv2-wma2.wmv": ["-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"],
    "h264-aac.mov": ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    "flv-mp3.flv": ["-c:v", "flv1", "-c:a", "libmp3lame", "-ar", "44100"],
    "theora-vorbis.ogv": ["-c:v", "libtheora", "-c:a", "libvorbis"],
    "pcm.wav": ["-vn", "-c:a", "pcm_s16le"],
    "mp3.mp3": ["-vn", "-c:a", "libmp3lame"],
}

KINDS = ["mpeg2-ps", "mpeg1-system", "vcd", "svcd", "dvd", "avi", "asf", "mp4", "mp4-avc"]
KIND_EXT = [".mpg", ".mpg", ".mpg", ".mpg", ".mpg", ".avi", ".asf", ".mp4", ".mp4"]
OUTCOMES = ["done+readable", "done+unreadable", "done+short", "failed", "failed-silent", "timeout", "crash"]


def make_clips(folder, seconds):
    os.makedirs(folder, exist_ok=True)
    made = {}
    for name, args in CLIPS.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            cmd = ["ffmpeg", "-y", "-v", "error",
                   "-f", "lavfi", "-i", f"testsrc=size=160x120:rate=25:duration={seconds}",
                   "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
                   "-shortest"] + args + [path]
            r = subprocess.run(cmd, capture_output=True, text=True)
            if r.returncode != 0:
                print(f"cannot make {name}: {r.stderr.strip()}", file=sys.stderr)
                continue
        with open(path, "rb") as f:
            made[name] = f.read()
    return made


def mutate(rng, clips, name):
    data = bytearray(clips[name])
    how = rng.choice(["flip", "flip", "zero-block", "zero-middle", "truncate", "splice", "duplicate", "header",
                      "chunk"])
    if how == "zero-middle":
        # 32 KB zeroed in the middle: a bad sector, a lost network block.
        size = min(32768, len(data) // 3)
        at = len(data) // 2 - size // 2
        data[at:at + size] = bytes(size)
        return bytes(data), "zero-mid"
    if how == "chunk":
        # Four bytes of 0xFF somewhere past the first tenth (a chunk or box header, a packet
        # header, often), and the last tenth (an index, often) cut off.
        at = rng.randrange(len(data) // 10, len(data) * 9 // 10 - 4)
        data[at:at + 4] = b"\xff" * 4
        return bytes(data[: len(data) * 9 // 10]), "chunk"
    if how == "flip":
        count = rng.choice([1, 4, 16, 64])
        for _ in range(count):
            data[rng.randrange(len(data))] = rng.randrange(256)
        return bytes(data), f"flip{count}"
    if how == "header":
        # Changes within the first 512 bytes, where sizes and counts live.
        for _ in range(rng.choice([1, 2, 4])):
            data[rng.randrange(min(512, len(data)))] = rng.randrange(256)
        return bytes(data), "header"
    if how == "zero-block":
        size = min(rng.choice([512, 4096, 32768]), len(data) // 3)
        at = rng.randrange(len(data) // 4, len(data) - size)
        data[at:at + size] = bytes(size)
        return bytes(data), f"zero{size}"
    if how == "truncate":
        keep = rng.uniform(0.05, 0.95)
        return bytes(data[: max(64, int(len(data) * keep))]), f"cut{keep:.2f}"
    if how == "splice":
        other = clips[rng.choice(list(clips))]
        head = rng.choice([64, 256, 1024, 4096])
        return bytes(data[:head]) + other[head:], f"splice{head}"
    # duplicate: a chunk of the file repeated in place
    size = rng.choice([188, 1000, 8192])
    at = rng.randrange(len(data) // 4, max(len(data) // 4 + 1, len(data) - size))
    return bytes(data[: at + size]) + bytes(data[at:]), f"dup{size}"


def decoded_seconds(path):
    """How much of a file ffmpeg decodes: the end of its last decoded frame, in seconds."""
    r = subprocess.run(["ffmpeg", "-v", "quiet", "-stats", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True, errors="replace", timeout=120)
    seconds = 0.0
    for field in r.stderr.replace("\r", "\n").split():
        if field.startswith("time="):
            try:
                h, m, sec = field[5:].split(":")
                seconds = max(seconds, int(h) * 3600 + int(m) * 60 + float(sec))
            except ValueError:
                pass
    return seconds


def readable(path):
    """Whether ffprobe reads the output back as a container with at least one stream."""
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return False, "missing or empty"
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_type",
                        "-of", "json", path], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return False, (r.stderr.strip().splitlines() or ["ffprobe failed"])[-1]
    try:
        info = json.loads(r.stdout)
    except ValueError:
        return False, "ffprobe output unreadable"
    if not info.get("streams"):
        return False, "no streams"
    return True, ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=300, help="runs (default 300)")
    parser.add_argument("-s", type=int, default=23, help="seed (default 23)")
    parser.add_argument("-t", type=float, default=90, help="bound of one run in seconds (default 90)")
    parser.add_argument("-w", default="/tmp/mpegconv-fuzz", help="work folder")
    parser.add_argument("-b", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"),
                        help="build tree holding bin/mpegconv-cli")
    parser.add_argument("--seconds", type=float, default=2.0, help="clip length (default 2)")
    parser.add_argument("--log", help="one line per run into this file")
    parser.add_argument("--keep", action="store_true", help="keep damaged inputs of lying or hanging runs")
    args = parser.parse_args()

    cli = os.path.join(args.b, "bin", "mpegconv-cli")
    if not os.access(cli, os.X_OK):
        sys.exit(f"no converter at {cli}")
    clips = make_clips(os.path.join(args.w, "clips"), args.seconds)
    settings = os.path.join(args.w, "settings")  # empty: every filter on its own defaults
    os.makedirs(settings, exist_ok=True)
    runs = os.path.join(args.w, "runs")
    shutil.rmtree(runs, ignore_errors=True)
    os.makedirs(runs)
    kept = os.path.join(args.w, "kept")
    os.makedirs(kept, exist_ok=True)

    rng = random.Random(args.s)
    counts = collections.Counter()
    by_clip = collections.defaultdict(collections.Counter)
    by_kind = collections.defaultdict(collections.Counter)
    log = open(args.log, "w") if args.log else None
    names = sorted(clips)
    for run in range(args.n):
        name = names[run % len(names)]
        data, how = mutate(rng, clips, name)
        kind = rng.randrange(len(KINDS))
        source = os.path.join(runs, f"{run:04d}-{name}")
        output = os.path.join(runs, f"{run:04d}-out{KIND_EXT[kind]}")
        with open(source, "wb") as f:
            f.write(data)
        cmd = ["timeout", "-s", "KILL", str(args.t), cli, "--settings-dir", settings, "--kind", KINDS[kind],
               "--progress", "none", source, output]
        r = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
        rc = r.returncode
        note = ""
        size = os.path.getsize(output) if os.path.exists(output) else -1
        if rc == -9 or rc == 137:
            outcome = "timeout"
        elif rc in (0, 3):
            ok, note = readable(output)
            outcome = "done+readable" if ok else "done+unreadable"
            if ok and rc == 0:
                written, held = decoded_seconds(output), decoded_seconds(source)
                if written < held - 0.5:
                    outcome = "done+short"
                    note = f"output {written:.2f} s of the {held:.2f} s ffmpeg decodes"
        elif rc == 1:
            complaint = [line for line in r.stderr.splitlines() if line.strip()]
            outcome = "failed" if complaint else "failed-silent"
            note = complaint[-1] if complaint else ""
        else:
            outcome = "crash"
            note = (r.stderr.strip().splitlines() or [""])[-1]
        counts[outcome] += 1
        by_clip[name][outcome] += 1
        by_kind[KINDS[kind]][outcome] += 1
        line = f"{run:4d} {name:18s} {how:10s} {KINDS[kind]:8s} rc={rc:<4d} {outcome:16s} size={size} {note[:160]}"
        print(line, flush=True)
        if log:
            log.write(line + "\n")
            log.flush()
        if args.keep and outcome in ("done+unreadable", "done+short", "timeout", "crash"):
            shutil.copy(source, os.path.join(kept, f"{run:04d}-{how}-{KINDS[kind]}-{name}"))
        for path in (source, output):
            if os.path.exists(path):
                os.remove(path)

    print("\nOutcome counts over", args.n, "runs (seed", args.s, "):")
    for outcome in OUTCOMES:
        print(f"  {outcome:16s} {counts[outcome]}")
    print("\nBy input:")
    for name in names:
        print(f"  {name:18s} " + "  ".join(f"{o}={by_clip[name][o]}" for o in OUTCOMES if by_clip[name][o]))
    print("\nBy kind:")
    for kind in KINDS:
        print(f"  {kind:8s} " + "  ".join(f"{o}={by_kind[kind][o]}" for o in OUTCOMES if by_kind[kind][o]))
    if log:
        log.close()


if __name__ == "__main__":
    main()
