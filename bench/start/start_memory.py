#!/usr/bin/env python3
"""Peak memory of start requests: how much the program's resident memory rises
above its idle size while it reads and answers start requests of many shapes,
one at a time and four at once. The goal: under 64 MB for one request,
whatever its size.

Usage: bench/start/start_memory.py [--build DIR]
DIR defaults to ./build (its quorvel is run from a private folder). Linux only:
each figure comes from a program of its own, just started, as its peak
(VmHWM in /proc/PID/status) less its size before the requests (VmRSS), the
largest of three. No job runs: every body here is refused, the largest that
decodes whole by a bad archive name found after its links.
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

MB = 1_000_000
ROUNDS = 3


def status_kib(pid, field):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(field)


def post(port, body, read_timeout=60):
    """Sends a start with body (bytes) and returns the status code; a body the
    server refuses early may be cut off, which counts as that refusal."""
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.settimeout(read_timeout)
        head = (f"POST /api/start HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
                f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
        try:
            s.sendall(head)
            view = memoryview(body)
            for i in range(0, len(body), 1 << 20):
                s.sendall(view[i:i + (1 << 20)])
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def links_body(count, size, tail=b""):
    link = b'"https://v.example/' + b"x" * max(0, size - 20) + b'"'
    return b'{"urls":[' + b",".join([link] * count) + b"]" + tail + b"}"


CASES = [
    # name, body, expected status
    ("2.6 million empty links (7.8 MB)", b'{"urls":[' + b",".join([b'""'] * 2_600_000) + b"]}", 400),
    ("10,001 links of 2 KB", links_body(10_001, 2000), 400),
    ("the most links, 10,000 of 2 KB, read whole", links_body(10_000, 2000, b',"zipName":"a/b"'), 400),
    ("a body past the limit (100 MB)", b" " * (100 * MB), 413),
]


def start(build, root):
    app = root / "app"
    for name in ("app", "home", "cache", "config", "tmp", "bin"):
        (root / name).mkdir()
    shutil.copy(build / "quorvel", app / "quorvel")
    (root / "bin" / "xdg-open").write_text("#!/bin/sh\n")
    (root / "bin" / "xdg-open").chmod(0o755)
    env = dict(os.environ, HOME=str(root / "home"), XDG_CACHE_HOME=str(root / "cache"),
               XDG_CONFIG_HOME=str(root / "config"), TMPDIR=str(root / "tmp"),
               PATH=str(root / "bin") + ":/usr/bin:/bin")
    proc = subprocess.Popen([str(app / "quorvel")], cwd=root, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    url_file = app / "Quorvel-URL.txt"
    for _ in range(500):
        if url_file.exists() and url_file.read_text().count(":") == 2:
            return proc, int(url_file.read_text().rsplit(":", 1)[1])
        time.sleep(0.02)
    proc.kill()
    raise SystemExit("the program did not start")


def measure(build, body, expected, at_once):
    with tempfile.TemporaryDirectory(prefix="quorvel_bench_start_") as tmp:
        proc, port = start(build, Path(tmp))
        try:
            return measure_on(proc.pid, port, body, expected, at_once)
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=10)


def measure_on(pid, port, body, expected, at_once):
    time.sleep(0.3)
    Path(f"/proc/{pid}/clear_refs").write_text("5")  # the peak starts again from the current size
    base = status_kib(pid, "VmRSS")
    codes = [None] * at_once

    def one(i):
        codes[i] = post(port, body)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(at_once)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if any(c != expected for c in codes):
        raise SystemExit(f"expected {expected}, got {codes}")
    return (status_kib(pid, "VmHWM") - base) * 1024 / MB


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    print(f"{'case':45} {'one (MB)':>10} {'four at once (MB)':>18}")
    for name, body, expected in CASES:
        one = max(measure(build, body, expected, 1) for _ in range(ROUNDS))
        four = max(measure(build, body, expected, 4) for _ in range(ROUNDS))
        print(f"{name:45} {one:10.1f} {four:18.1f}", flush=True)


if __name__ == "__main__":
    main()
