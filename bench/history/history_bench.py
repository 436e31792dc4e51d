#!/usr/bin/env python3
"""The history's cost: /api/history at its largest, and a job's wall time with it.

1. A history of 200 jobs of 50 links each is written into a private HOME and
   the program started on it: the answer's size and the time of 200 requests
   of /api/history (median and p99; goal: p99 under 50 ms).
2. Job wall time with the history against without it: the same jobs of 50
   links through the stand-in downloader, run alternately on this build and on
   an older build (--before, one without the history), median of --rounds each.
   Goal: no measurable difference.

Usage: bench/history/history_bench.py [--build DIR] [--before DIR] [--rounds N]
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
from pathlib import Path


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request(method, path, body=body, headers={"Content-Type": "application/json"} if body else {})
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


def start_program(exe, root, fake_ytdlp=None):
    for d in ("app", "home", "cache", "config", "tmp", "bin"):
        (root / d).mkdir(exist_ok=True)
    app = root / "app"
    shutil.copy(exe, app / "quorvel")
    if fake_ytdlp:
        (root / "cache" / "quorvel-ytdl").mkdir(exist_ok=True)
        shutil.copy(fake_ytdlp, root / "cache" / "quorvel-ytdl" / "yt-dlp")
    env = dict(os.environ, HOME=str(root / "home"), XDG_CACHE_HOME=str(root / "cache"),
               XDG_CONFIG_HOME=str(root / "config"), TMPDIR=str(root / "tmp"),
               PATH=str(root / "bin") + ":/usr/bin:/bin")
    env.pop("XDG_DATA_HOME", None)
    (root / "bin" / "xdg-open").write_text("#!/bin/sh\n")
    (root / "bin" / "xdg-open").chmod(0o755)
    proc = subprocess.Popen([str(app / "quorvel")], cwd=root, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    url_file = app / "Quorvel-URL.txt"
    for _ in range(500):
        if url_file.exists() and (app / "Open-Quorvel-Downloader.url").exists():
            port = int(url_file.read_text().rsplit(":", 1)[1])
            try:
                if request(port, "GET", "/api/status")[0] == 200:
                    return proc, port
            except OSError:
                pass
        time.sleep(0.02)
    proc.kill()
    raise SystemExit("the program did not start")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)


def big_history(path, out):
    jobs = []
    for j in range(200):
        links = [{"url": f"https://video.example/watch?v={j:03d}{i:03d}&list=PL{j:04d}",
                  "status": "done" if i % 7 else "error",
                  "file": f"A video title of ordinary length, part {i}.mp4" if i % 7 else "",
                  "error": "" if i % 7 else "Video unavailable: this video is private"} for i in range(50)]
        jobs.append({"id": f"20261215T{j:06d}Z-abcdef", "started": "2026-12-15T10:00:00Z",
                     "ended": "2026-12-15T10:05:00Z", "status": "done", "zipPath": str(out / f"videos ({j}).zip"),
                     "zipSize": 123456789, "zipExists": True,
                     "settings": {"resolution": "720", "format": "mp4", "parallel": 2, "zipName": "videos.zip",
                                  "outputDir": str(out), "cookiesFromBrowser": ""},
                     "links": links})
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"version": 1, "jobs": jobs}))


def history_figures(exe):
    root = Path(tempfile.mkdtemp(prefix="quorvel-history-bench-"))
    try:
        big_history(root / "home" / ".local" / "share" / "quorvel" / "history.json", root / "out")
        proc, port = start_program(exe, root)
        try:
            times, size = [], 0
            for _ in range(200):
                t0 = time.perf_counter()
                status, body = request(port, "GET", "/api/history")
                times.append((time.perf_counter() - t0) * 1000)
                assert status == 200 and len(json.loads(body)) == 200
                size = len(body)
            times.sort()
            print(f"/api/history, 200 jobs x 50 links: {size / 1e6:.2f} MB, "
                  f"median {statistics.median(times):.1f} ms, p99 {times[int(len(times) * 0.99) - 1]:.1f} ms")
        finally:
            stop(proc)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def job_time(exe, fake, rounds_out, links):
    root = Path(tempfile.mkdtemp(prefix="quorvel-history-job-"))
    try:
        proc, port = start_program(exe, root, fake)
        try:
            body = json.dumps({"urls": links, "outputDir": str(root / "out"), "cookiesFromBrowser": ""})
            t0 = time.monotonic()
            status, text = request(port, "POST", "/api/start", body)
            assert status == 200, text
            while json.loads(request(port, "GET", "/api/status")[1])["running"]:
                time.sleep(0.01)
            rounds_out.append(time.monotonic() - t0)
        finally:
            stop(proc)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--before", help="a build folder of a version without the history")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    exe = Path(args.build) / "quorvel"
    fake = Path(args.build) / "tests" / "tools" / "fake_ytdlp"
    history_figures(exe)
    if not args.before:
        return
    links = [f"fake:ok?title=clip{i}&size=20000&progress=4" for i in range(50)]
    now, before = [], []
    for _ in range(args.rounds):
        job_time(exe, fake, now, links)
        job_time(Path(args.before) / "quorvel", fake, before, links)
    print(f"job of 50 links: with history median {statistics.median(now):.3f} s "
          f"(range {min(now):.3f}-{max(now):.3f}), before {statistics.median(before):.3f} s "
          f"(range {min(before):.3f}-{max(before):.3f})")


if __name__ == "__main__":
    main()
