#!/usr/bin/env python3
"""Job wall time with links fetched side by side, against a one-by-one loop.

Six links of 8 MB each are served on 127.0.0.1 by a server that limits every
connection to 1 MB/s, as sites often do. The real program (its embedded
yt-dlp, provisioned into a private cache) runs the job with `parallel` 1, 2, 3
and 4; the reference is a shell loop running the same yt-dlp on the links one
by one, followed by `zip -5`. Everything is measured in one run and given as
ratios to the loop. Goal: parallel 3 at most 0.4 of the loop, parallel 1 never
slower than it.

Usage: bench/parallel/parallel_bench.py [--build DIR] [--links N] [--megabytes M] [--rate BYTES_PER_S]
"""
import argparse
import http.client
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path


class ThrottledHandler(http.server.BaseHTTPRequestHandler):
    files = {}
    rate = 1 << 20

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.do_GET(head=True)

    def do_GET(self, head=False):
        body = self.files.get(self.path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        # Paced in 50 ms slices: this connection never goes faster than rate.
        start = time.monotonic()
        sent = 0
        slice_bytes = max(1, self.rate // 20)
        try:
            while sent < len(body):
                self.wfile.write(body[sent:sent + slice_bytes])
                sent += slice_bytes
                ahead = sent / self.rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request(method, path, body=body, headers={"Content-Type": "application/json"} if body else {})
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


def start_program(exe, root):
    app = root / "app"
    app.mkdir()
    shutil.copy(exe, app / "quorvel")
    env = dict(os.environ, HOME=str(root / "home"), XDG_CACHE_HOME=str(root / "cache"),
               XDG_CONFIG_HOME=str(root / "config"), TMPDIR=str(root / "tmp"),
               PATH=str(root / "bin") + ":/usr/bin:/bin")
    for d in ("home", "cache", "config", "tmp", "bin"):
        (root / d).mkdir()
    # The browser launch goes nowhere.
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
                    return proc, port, env
            except OSError:
                pass
        time.sleep(0.02)
    proc.kill()
    raise SystemExit("the program did not start")


def run_job(port, links, parallel, out):
    body = json.dumps({"urls": links, "parallel": parallel, "outputDir": str(out), "zipName": "bench.zip",
                       "cookiesFromBrowser": ""})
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
    if not state["done"]:
        raise SystemExit(f"the job failed: {state['error']} {state['items']}")
    return took


def run_loop(ytdlp, links, work, env):
    """The reference: one yt-dlp run per link, then zip -5."""
    work.mkdir()
    t0 = time.monotonic()
    script = "set -e\n"
    for i, link in enumerate(links):
        script += f"'{ytdlp}' --no-playlist -q -o '{work}/{i}.%(ext)s' -- '{link}'\n"
    script += f"cd '{work}' && zip -q -5 loop.zip *.mp4\n"
    subprocess.run(["bash", "-c", script], check=True, env=env)
    return time.monotonic() - t0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--links", type=int, default=6)
    parser.add_argument("--megabytes", type=int, default=8)
    parser.add_argument("--rate", type=int, default=1 << 20)
    args = parser.parse_args()
    exe = Path(args.build) / "quorvel"
    if not exe.exists():
        raise SystemExit(f"no {exe}: build first")

    ThrottledHandler.rate = args.rate
    for i in range(args.links):
        ThrottledHandler.files[f"/clip{i}.mp4"] = os.urandom(args.megabytes << 20)
    server = Server(("127.0.0.1", 0), ThrottledHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    links = [f"http://127.0.0.1:{server.server_address[1]}/clip{i}.mp4" for i in range(args.links)]

    root = Path(tempfile.mkdtemp(prefix="quorvel-parallel-bench-"))
    proc = None
    try:
        proc, port, env = start_program(exe, root)
        # A first job provisions yt-dlp; it is not timed.
        run_job(port, links[:1], 1, root / "warm")
        ytdlp = root / "cache" / "quorvel-ytdl" / "yt-dlp"
        loop = run_loop(ytdlp, links, root / "loop", env)
        print(f"{args.links} links of {args.megabytes} MB at {args.rate / (1 << 20):g} MiB/s a connection", file=sys.stderr)
        print(f"{'':12} {'seconds':>8} {'ratio to loop':>14}")
        print(f"{'loop + zip':12} {loop:8.1f} {1:14.2f}")
        for parallel in (1, 2, 3, 4):
            took = run_job(port, links, parallel, root / f"out{parallel}")
            print(f"{'parallel ' + str(parallel):12} {took:8.1f} {took / loop:14.2f}")
    finally:
        if proc:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
