#!/usr/bin/env python3
"""A stand-in for yt-dlp in tests.

It answers the two calls the program makes: --dump-single-json (a video's
details and formats, as JSON) and -f FORMAT -o - (the stream's bytes on
standard output). It insists on what the program must always pass: its user
configuration ignored and "--" right before the one link. Every call's
arguments are appended, one JSON list a line, to $FAKE_YTDLP_LOG.

$FAKE_YTDLP_MODE: "ok" (default), "fail" (exit 1 with an error line),
"hang" (never answers) or "partial" (half the stream, then exit 1).
"""
import json
import os
import sys
import time

args = sys.argv[1:]
log = os.environ.get("FAKE_YTDLP_LOG")
if log:
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps(args) + "\n")

mode = os.environ.get("FAKE_YTDLP_MODE", "ok")

if "--ignore-config" not in args or "--" not in args or args.index("--") != len(args) - 2:
    sys.stderr.write("ERROR: called without --ignore-config or without -- before the link\n")
    sys.exit(2)
link = args[-1]

if mode == "hang":
    time.sleep(600)
    sys.exit(0)
if mode == "fail":
    sys.stderr.write("WARNING: something\nERROR: [youtube] jNQXAC9IVRw: Video unavailable\n")
    sys.exit(1)

STREAM = bytes(range(256)) * 4096  # 1 MiB

if "--dump-single-json" in args:
    video = {
        "id": "jNQXAC9IVRw",
        "title": "Me at the zoo",
        "duration": 19.2,
        "webpage_url": link,
        "formats": [
            {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2", "filesize": 300000},
            {"format_id": "18", "ext": "mp4", "vcodec": "avc1", "acodec": "mp4a", "width": 320, "height": 240,
             "fps": 25, "filesize": len(STREAM)},
            {"format_id": "137", "ext": "mp4", "vcodec": "avc1", "acodec": "none", "width": 1920, "height": 1080},
            {"format_id": "43", "ext": "webm", "vcodec": "vp8", "acodec": "vorbis", "width": 640, "height": 360,
             "fps": 30, "filesize_approx": len(STREAM)},
        ],
    }
    sys.stdout.write(json.dumps(video))
    sys.exit(0)

if "-f" in args and "-o" in args and args[args.index("-o") + 1] == "-":
    fmt = args[args.index("-f") + 1]
    if fmt not in ("18", "43"):
        sys.stderr.write("ERROR: requested format is not available\n")
        sys.exit(1)
    out = sys.stdout.buffer
    data = STREAM if mode != "partial" else STREAM[: len(STREAM) // 2]
    for i in range(0, len(data), 65536):
        out.write(data[i:i + 65536])
        out.flush()
    if mode == "partial":
        sys.stderr.write("ERROR: connection reset\n")
        sys.exit(1)
    sys.exit(0)

sys.stderr.write("ERROR: unexpected call\n")
sys.exit(2)
