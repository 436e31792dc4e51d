#!/usr/bin/env python3
"""Job wall time with fragments of a stream fetched side by side.

A 30-fragment HLS stream (made with ffmpeg at run time) is served on
127.0.0.1 by a server that limits every connection, as streaming sites often
do. The real program (its embedded yt-dlp, provisioned into a private cache)
fetches it with `fragments` 1 (one at a time, as before), the default and
each of 2, 4, 8; then six such links at parallel 3, with 1 and the default.
Everything is measured in one run and given as a ratio to fragments 1.
Goal: one link with the default at most 0.4 of fragments 1.

Usage: bench/fragments/fragments_bench.py [--build DIR] [--fragments N] [--rate BYTES_PER_S] [--rounds R]
"""
import argparse
import json
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "parallel"))
from parallel_bench import Server, ThrottledHandler, request, start_program  # noqa: E402

TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}


class StreamHandler(ThrottledHandler):
    def send_header(self, name, value):
        if name == "Content-Type":
            value = TYPES.get(Path(self.path).suffix, value)
        super().send_header(name, value)


def make_stream(folder, fragments):
    folder.mkdir(parents=True)
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"testsrc2=size=1280x720:rate=25:duration={fragments}",
         "-f", "lavfi", "-i", f"sine=frequency=440:duration={fragments}", "-c:v", "libx264", "-preset", "ultrafast",
         "-b:v", "1M", "-g", "25", "-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1",
         "-hls_playlist_type", "vod", "-hls_segment_filename", str(folder / "frag_%03d.ts"), str(folder / "stream.m3u8")],
        check=True, stdin=subprocess.DEVNULL)
    return {"/" + p.name: p.read_bytes() for p in folder.iterdir()}


def run_job(port, links, parallel, fragments, out):
    body = {"urls": links, "parallel": parallel, "outputDir": str(out), "zipName": "bench.zip", "cookiesFromBrowser": ""}
    if fragments is not None:
        body["fragments"] = fragments
    t0 = time.monotonic()
    status, text = request(port, "POST", "/api/start", json.dumps(body))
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
    shutil.rmtree(out, ignore_errors=True)
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--fragments", type=int, default=30)
    parser.add_argument("--rate", type=int, default=256 << 10)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    exe = Path(args.build) / "quorvel"
    if not exe.exists():
        raise SystemExit(f"no {exe}: build first")

    root = Path(tempfile.mkdtemp(prefix="quorvel-fragments-bench-"))
    files = make_stream(root / "site", args.fragments)
    size = sum(len(b) for b in files.values())
    # Six links to the same stream under different paths, so nothing is shared.
    for n in range(6):
        for name, body in files.items():
            StreamHandler.files[f"/s{n}{name}"] = body
    StreamHandler.rate = args.rate
    server = Server(("127.0.0.1", 0), StreamHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    links = [f"http://127.0.0.1:{server.server_address[1]}/s{n}/stream.m3u8" for n in range(6)]

    proc = None
    try:
        proc, port, _ = start_program(exe, root)
        run_job(port, links[:1], 1, 1, root / "warm")  # provisions yt-dlp; not timed
        print(f"HLS of {args.fragments} fragments, {size / 1e6:.2f} MB, at {args.rate / 1024:g} KiB/s a connection;"
              f" median of {args.rounds}", file=sys.stderr)
        print(f"{'job':32} {'seconds':>8} {'ratio':>6}")

        def row(name, links_, parallel, fragments, reference=None):
            took = statistics.median(
                run_job(port, links_, parallel, fragments, root / "out") for _ in range(args.rounds))
            ratio = took / reference if reference else 1.0
            print(f"{name:32} {took:8.1f} {ratio:6.2f}", flush=True)
            return took

        one = row("1 link, fragments 1 (before)", links[:1], 1, 1)
        row("1 link, default (4)", links[:1], 1, None, one)
        for n in (2, 8):
            row(f"1 link, fragments {n}", links[:1], 1, n, one)
        six = row("6 links, parallel 3, fragments 1", links, 3, 1)
        row("6 links, parallel 3, default (2)", links, 3, None, six)
    finally:
        if proc:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
