#!/usr/bin/env python3
"""The HTTP figures: start-up time, /api/status under load, /api/zip throughput,
/api/status beside thousands of idle connections.

Usage: bench/http/figures.py [--build DIR] [--before DIR] [startup] [status] [zip] [idle]
With no figure named, all four run. DIR defaults to ./build and must hold a
build configured with -DQUORVEL_BUILD_BENCH=ON (build/quorvel and
build/bench/http/quorvel_http_bench). With --before, "status" and "idle" also
measure that build's bench server (an older version), in rounds that alternate
with this one's, and give the ratio. Needs wrk, curl and nginx on PATH.
"""
import argparse
import http.client
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

STARTUP_RUNS = 20
STATUS_CLIENTS = 50
STATUS_SECONDS = 10
STATUS_ROUNDS = 5
WRITES_PER_SECOND = 10_000
ZIP_BYTES = 1 << 30
ZIP_ROUNDS = 3
IDLE_CONNECTIONS = 2000
IDLE_PROBES = 2000
IDLE_ROUNDS = 3


def get(port, path, timeout=2.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError(f"nothing listens on {port}")


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_bench_server(bench, *args):
    """Starts the in-process bench server; returns (process, port, writer-rate lines)."""
    proc = subprocess.Popen([bench, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    first = proc.stderr.readline()
    m = re.match(r"port (\d+)", first)
    if not m:
        stop(proc)
        raise RuntimeError(f"bench server did not start: {first!r}")
    rates = []

    def drain():
        for line in proc.stderr:
            w = re.match(r"writes (\d+)", line)
            if w:
                rates.append((time.monotonic(), int(w.group(1))))

    threading.Thread(target=drain, daemon=True).start()
    return proc, int(m.group(1)), rates


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


# --- (1) start-up --------------------------------------------------------------

def figure_startup(build):
    binary = build / "quorvel"
    with tempfile.TemporaryDirectory(prefix="quorvel_bench_startup_") as tmp:
        tmp = Path(tmp)
        bindir = tmp / "bin"
        bindir.mkdir()
        opener = bindir / "xdg-open"
        opener.write_text("#!/bin/sh\nexit 0\n")
        opener.chmod(0o755)
        env = dict(os.environ)
        for name in ("home", "cache", "tmp"):
            (tmp / name).mkdir()
        env.update(HOME=str(tmp / "home"), XDG_CACHE_HOME=str(tmp / "cache"), TMPDIR=str(tmp / "tmp"),
                   PATH=f"{bindir}:{env.get('PATH', '')}")
        times = []
        for run in range(STARTUP_RUNS):
            appdir = tmp / f"run{run}"
            appdir.mkdir()
            exe = appdir / "quorvel"
            shutil.copy2(binary, exe)
            url_file = appdir / "Quorvel-URL.txt"
            started = time.perf_counter()
            proc = subprocess.Popen([str(exe)], cwd=appdir, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                elapsed = None
                while time.perf_counter() - started < 10:
                    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)", url_file.read_text()) if url_file.exists() else None
                    if m:
                        try:
                            if get(int(m.group(1)), "/api/status", timeout=1)[0] == 200:
                                elapsed = time.perf_counter() - started
                                break
                        except OSError:
                            pass
                    time.sleep(0.0005)
                if elapsed is None:
                    raise RuntimeError("no /api/status answer within 10 s")
                times.append(elapsed * 1000)
            finally:
                stop(proc)
    print(f"start-up to first /api/status answer, {STARTUP_RUNS} runs: median {statistics.median(times):.1f} ms "
          f"(min {min(times):.1f}, max {max(times):.1f})")


# --- (2) /api/status under load -----------------------------------------------

def to_ms(value, unit):
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, seconds):
    out = subprocess.run(["wrk", "-t2", f"-c{STATUS_CLIENTS}", f"-d{seconds}s", "--latency", url],
                         check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = to_ms(*re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups())
    p50 = to_ms(*re.search(r"^\s+50%\s+([\d.]+)(us|ms|s)\s*$", out, re.M).groups())
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: .*", out)
    return rps, p50, p99, errors.group(0) if errors else None


def figure_status(build, before=None):
    if before:
        return figure_status_against(build, before)
    # This machine now and then stalls every process for tens of milliseconds,
    # which lands in any p99. Rounds alternate with nginx serving a file of the
    # document's size, so both see the same machine; the median round is the figure.
    bench = build / "bench" / "http" / "quorvel_http_bench"
    proc, port, rates = start_bench_server(str(bench), "--writes-per-second", str(WRITES_PER_SECOND))
    with tempfile.TemporaryDirectory(prefix="quorvel_bench_status_") as tmp:
        tmp = Path(tmp)
        tmp.chmod(0o755)  # nginx workers may run as nobody
        www = tmp / "www"
        www.mkdir()
        nginx = None
        try:
            time.sleep(1.5)  # the log fills to its cap of 400 lines
            size = len(get(port, "/api/status")[1])
            (www / "status.json").write_bytes(os.urandom(size))
            (www / "status.json").chmod(0o644)
            nginx_port = free_port()
            (tmp / "nginx.conf").write_text(nginx_config(tmp, nginx_port, www))
            nginx = subprocess.Popen(["nginx", "-p", str(tmp), "-c", str(tmp / "nginx.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for_port(nginx_port, time.monotonic() + 5)
            url = f"http://127.0.0.1:{port}/api/status"
            nginx_url = f"http://127.0.0.1:{nginx_port}/status.json"
            run_wrk(url, 2)
            run_wrk(nginx_url, 2)
            began = time.monotonic()
            ours, theirs = [], []
            for _ in range(STATUS_ROUNDS):
                ours.append(run_wrk(url, STATUS_SECONDS))
                theirs.append(run_wrk(nginx_url, STATUS_SECONDS))
            ended = time.monotonic()
        finally:
            stop(proc)
            if nginx:
                stop(nginx)
    print(f"/api/status, {STATUS_CLIENTS} keep-alive clients, {STATUS_ROUNDS} rounds of {STATUS_SECONDS} s, "
          f"document {size} bytes, writer on:")
    for i, ((rps, p50, p99, err), (nrps, _, np99, _)) in enumerate(zip(ours, theirs), 1):
        print(f"  round {i}: {rps:.0f} requests/s, p50 {p50:.2f} ms, p99 {p99:.2f} ms"
              + (f" ({err})" if err else "") + f"; nginx {nrps:.0f} requests/s, p99 {np99:.2f} ms")
    p99 = statistics.median(r[2] for r in ours)
    print(f"  median: {statistics.median(r[0] for r in ours):.0f} requests/s, p99 {p99:.2f} ms "
          f"(goal < 5 ms: {p99 / 5:.2f} of it); nginx, same size, no writer: "
          f"{statistics.median(r[0] for r in theirs):.0f} requests/s, p99 {statistics.median(r[2] for r in theirs):.2f} ms")
    during = [n for t, n in rates if began + 1 <= t <= ended]
    if during:
        print(f"  writer meanwhile: addLog+setItem {min(during)}..{max(during)} per second "
              f"(mean {statistics.mean(during):.0f}, asked {WRITES_PER_SECOND})")


def figure_status_against(build, before):
    """The same load on this build's server and an older one, in alternating rounds."""
    servers = {}
    try:
        for name, b in (("before", before), ("after", build)):
            proc, port, _ = start_bench_server(str(b / "bench" / "http" / "quorvel_http_bench"),
                                               "--writes-per-second", str(WRITES_PER_SECOND))
            servers[name] = (proc, f"http://127.0.0.1:{port}/api/status")
        time.sleep(1.5)  # the logs fill to their cap of 400 lines
        for _, url in servers.values():
            run_wrk(url, 2)
        rounds = {name: [] for name in servers}
        for _ in range(STATUS_ROUNDS):
            for name, (proc, url) in servers.items():
                cpu = cpu_seconds(proc.pid)
                result = run_wrk(url, STATUS_SECONDS)
                cpu = cpu_seconds(proc.pid) - cpu
                rounds[name].append((*result, cpu / (result[0] * STATUS_SECONDS) * 1e6))
    finally:
        for proc, _ in servers.values():
            stop(proc)
    print(f"/api/status, {STATUS_CLIENTS} keep-alive clients, {STATUS_ROUNDS} alternating rounds of "
          f"{STATUS_SECONDS} s each, both servers with a writer on:")
    for i in range(STATUS_ROUNDS):
        line = "; ".join(f"{name} {r[i][0]:.0f} requests/s, p99 {r[i][2]:.2f} ms, {r[i][4]:.1f} us CPU each"
                         + (f" ({r[i][3]})" if r[i][3] else "") for name, r in rounds.items())
        print(f"  round {i + 1}: {line}")
    med = {name: [statistics.median(x[k] for x in r) for k in (0, 2, 4)] for name, r in rounds.items()}
    print(f"  median: before {med['before'][0]:.0f} requests/s, p99 {med['before'][1]:.2f} ms, "
          f"{med['before'][2]:.1f} us CPU each; after {med['after'][0]:.0f} requests/s, p99 {med['after'][1]:.2f} ms, "
          f"{med['after'][2]:.1f} us CPU each; throughput after/before {med['after'][0] / med['before'][0]:.2f} "
          f"(goal >= 0.9), CPU per request after/before {med['after'][2] / med['before'][2]:.2f}")


# --- (3) /api/zip against nginx -----------------------------------------------

def download(url):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download} %{speed_download}", url],
                         check=True, capture_output=True, text=True).stdout.split()
    code, size, speed = int(out[0]), int(out[1]), float(out[2])
    if code != 200 or size != ZIP_BYTES:
        raise RuntimeError(f"{url}: status {code}, {size} bytes")
    return speed


def nginx_config(prefix, port, root):
    return f"""
worker_processes 1;
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    sendfile on;
    tcp_nopush on;
    server {{
        listen 127.0.0.1:{port};
        location / {{ root {root}; }}
    }}
}}
"""


def figure_zip(build):
    bench = build / "bench" / "http" / "quorvel_http_bench"
    with tempfile.TemporaryDirectory(prefix="quorvel_bench_zip_") as tmp:
        tmp = Path(tmp)
        tmp.chmod(0o755)  # nginx workers may run as nobody
        www = tmp / "www"
        www.mkdir()
        archive = www / "videos.zip"
        block = os.urandom(16 << 20)
        with open(archive, "wb") as f:
            for _ in range(ZIP_BYTES // len(block)):
                f.write(block)
        archive.chmod(0o644)

        nginx_port = free_port()
        (tmp / "nginx.conf").write_text(nginx_config(tmp, nginx_port, www))
        nginx = subprocess.Popen(["nginx", "-p", str(tmp), "-c", str(tmp / "nginx.conf")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server, port, _ = start_bench_server(str(bench), "--zip", str(archive))
        try:
            wait_for_port(nginx_port, time.monotonic() + 5)
            ours_url = f"http://127.0.0.1:{port}/api/zip"
            nginx_url = f"http://127.0.0.1:{nginx_port}/videos.zip"
            download(ours_url)
            download(nginx_url)
            ours, theirs = [], []
            for _ in range(ZIP_ROUNDS):
                ours.append(download(ours_url))
                theirs.append(download(nginx_url))
            peak = peak_rss_kib(server.pid)
        finally:
            stop(server)
            stop(nginx)
    q, n = statistics.median(ours), statistics.median(theirs)
    print(f"/api/zip of 1 GiB over loopback (curl, median of {ZIP_ROUNDS}): {q / 1e6:.0f} MB/s; "
          f"nginx {n / 1e6:.0f} MB/s; ratio {q / n:.2f} (goal >= 0.8)")
    print(f"  peak RSS of the server meanwhile: {peak / 1024:.1f} MiB (goal < 20 MB)")


# --- (4) /api/status beside idle connections -----------------------------------

def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * p / 100))]


def idle_round(bench):
    """One server with a running job's writer, IDLE_CONNECTIONS connections that
    send nothing, and IDLE_PROBES requests each on a new connection. Returns the
    probes' latencies (ms, sorted), their failures, how many idle connections were
    still open at the end, and the server's peak RSS in KiB."""
    proc, port, _ = start_bench_server(str(bench), "--writes-per-second", str(WRITES_PER_SECOND))
    idle = []
    try:
        time.sleep(1.5)  # the log fills to its cap of 400 lines
        began = time.monotonic()
        for _ in range(IDLE_CONNECTIONS):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
        time.sleep(0.5)
        latencies, failures = [], 0
        for _ in range(IDLE_PROBES):
            started = time.perf_counter()
            try:
                status, _ = get(port, "/api/status", timeout=5)
                if status != 200:
                    failures += 1
            except OSError:
                failures += 1
            latencies.append((time.perf_counter() - started) * 1000)
        held_for = time.monotonic() - began
        still_open = 0
        for s in idle:
            s.setblocking(False)
            try:
                if s.recv(1) == b"":
                    continue  # closed by the server
            except BlockingIOError:
                still_open += 1
            except OSError:
                pass
        peak = peak_rss_kib(proc.pid)
    finally:
        for s in idle:
            s.close()
        stop(proc)
    return sorted(latencies), failures, still_open, held_for, peak


def figure_idle(build, before=None):
    limit = raise_descriptor_limit()
    if limit < IDLE_CONNECTIONS + 100:
        raise RuntimeError(f"this process may open only {limit} descriptors")
    benches = {"after": build / "bench" / "http" / "quorvel_http_bench"}
    if before:
        benches = {"before": before / "bench" / "http" / "quorvel_http_bench", **benches}
    results = {name: [] for name in benches}
    for _ in range(IDLE_ROUNDS):
        for name, bench in benches.items():
            results[name].append(idle_round(bench))
    print(f"/api/status on a new connection each time, {IDLE_PROBES} in a row, beside {IDLE_CONNECTIONS} idle "
          f"connections and a writer at {WRITES_PER_SECOND} per second; {IDLE_ROUNDS} rounds:")
    for name, rounds in results.items():
        for i, (lat, failures, still_open, held_for, peak) in enumerate(rounds, 1):
            print(f"  {name} round {i}: p50 {percentile(lat, 50):.2f} ms, p99 {percentile(lat, 99):.2f} ms, "
                  f"max {lat[-1]:.1f} ms, failed {failures}; idle still open {still_open} after {held_for:.1f} s; "
                  f"peak RSS {peak / 1024:.1f} MiB")
        p99 = statistics.median(percentile(r[0], 99) for r in rounds)
        peak = statistics.median(r[4] for r in rounds)
        print(f"  {name} median: p99 {p99:.2f} ms (goal < 20 ms), peak RSS {peak / 1024:.1f} MiB (goal < 64 MB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", type=Path)
    parser.add_argument("--before", type=Path, help="an older build to compare with (status, idle)")
    parser.add_argument("figures", nargs="*", metavar="startup|status|zip|idle")
    args = parser.parse_args()
    figures = {"startup": figure_startup, "status": figure_status, "zip": figure_zip, "idle": figure_idle}
    unknown = [f for f in args.figures if f not in figures]
    if unknown:
        parser.error(f"unknown figure {unknown[0]}")
    build = args.build.resolve()
    before = args.before.resolve() if args.before else None
    for name in args.figures or list(figures):
        if name in ("status", "idle"):
            figures[name](build, before)
        else:
            figures[name](build)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
