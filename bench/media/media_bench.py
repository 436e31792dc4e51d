#!/usr/bin/env python3
"""Archive size and wall time of one audio-only job against the same links as video.

Three clips (made with ffmpeg: 640x360 H.264 at 1.5 Mbit/s with AAC sound,
30 seconds each by default) are served on 127.0.0.1. The real program, with
its embedded yt-dlp and Debian's ffmpeg, runs the same three links once as
video (mp4) and once as audio only (m4a, then mp3), in one run. Cover and
details stay off so the figures show the media alone.

Usage: bench/media/media_bench.py [--build DIR] [--seconds N]
"""
import argparse
import functools
import http.server
import json
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "parallel"))
from parallel_bench import request, start_program  # noqa: E402


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # yt-dlp drops connections it has read enough from


def make_clip(path, seconds, tone):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size=640x360:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency={tone}:duration={seconds}", "-c:v", "libx264", "-preset", "veryfast",
                    "-b:v", "1500k", "-c:a", "aac", "-b:a", "128k", "-shortest", str(path)], check=True, stdin=subprocess.DEVNULL)


def run_job(port, links, out, choice):
    body = json.dumps({"urls": links, "outputDir": str(out), "zipName": "bench.zip", "cookiesFromBrowser": "",
                       "resolution": "best", "coverAndDetails": False, **choice})
    t0 = time.monotonic()
    status, text = request(port, "POST", "/api/start", body)
    if status != 200:
        raise SystemExit(f"start: {status} {text!r}")
    while True:
        state = json.loads(request(port, "GET", "/api/status")[1])
        if not state["running"]:
            break
        time.sleep(0.05)
    took = time.monotonic() - t0
    if not state["done"] or any(i["status"] != "done" for i in state["items"]):
        raise SystemExit(f"the job failed: {state['error']} {state['items']}")
    return took, (out / "bench.zip").stat().st_size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()
    exe = Path(args.build) / "quorvel"
    if not exe.exists():
        raise SystemExit(f"no {exe}: build first")

    root = Path(tempfile.mkdtemp(prefix="quorvel-media-bench-"))
    site = root / "site"
    site.mkdir()
    for i, tone in enumerate((330, 440, 550)):
        make_clip(site / f"clip{i}.mp4", args.seconds, tone)
    server = Server(("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(site)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    links = [f"http://127.0.0.1:{server.server_address[1]}/clip{i}.mp4" for i in range(3)]

    proc = None
    try:
        proc, port, _ = start_program(exe, root)
        run_job(port, links[:1], root / "warm", {})  # provisions yt-dlp; not timed
        runs = [("video mp4", {"format": "mp4"}), ("audio m4a", {"audioOnly": True, "audioFormat": "m4a"}),
                ("audio mp3", {"audioOnly": True, "audioFormat": "mp3"})]
        print(f"3 links of {args.seconds} s, 640x360 H.264 1.5 Mbit/s + AAC 128 kbit/s", file=sys.stderr)
        print(f"{'':10} {'seconds':>8} {'archive bytes':>14} {'size to video':>14}")
        video_size = None
        for name, choice in runs:
            took, size = run_job(port, links, root / name.replace(" ", "-"), choice)
            video_size = video_size or size
            print(f"{name:10} {took:8.2f} {size:14d} {size / video_size:14.3f}")
    finally:
        if proc:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
