#!/usr/bin/env python3
"""makeZip against Info-ZIP `zip -5` and `7z a -tzip -mx=5 -mmt=on`, side by side.

Usage: bench/zip/zip_bench.py [--build DIR] [--data DIR] [--runs N] [video] [text]

DIR defaults to ./build and must hold a build configured with
-DQUORVEL_BUILD_BENCH=ON (build/bench/zip/quorvel_zip_bench). The inputs are
generated on the first run into --data (default DIR/zip-bench-data) and reused:
  video  about 500 MB of H.264 in MP4 (ffmpeg, lavfi testsrc with noise, CABAC)
  text   about 100 MB: C and C++ headers from Debian packages (/usr/include)
         as they lie, plus generated logs
Each tool packs the same files, warm in the page cache, into an archive on the
same file system; the median of --runs rounds is shown, CPU seconds are user
plus system time. "one stream" is makeZip
with one Deflate stream per entry on one thread: plain zlib level 5, the
reference for archive sizes. Peak memory is the largest resident set size.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

VIDEO_FILES = 5
VIDEO_SECONDS = 10  # about 100 MB each at 1280x720 with noise
TEXT_SOURCE_BYTES = 60_000_000
TEXT_LOG_FILES = 4
TEXT_LOG_BYTES = 10_000_000


def run_measured(argv, cwd, report):
    """Runs argv under GNU time; returns (wall seconds, CPU seconds, peak RSS in bytes).

    GNU time forks the tool from its own small process: a child forked from
    this Python process would inherit Python's resident set as its peak."""
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-o", str(report), "-f", "%U %S %M", *argv], cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace').strip()}")
    user, system, peak_kb = report.read_text().split()[-3:]
    return seconds, float(user) + float(system), int(peak_kb) * 1024


def make_video(folder):
    folder.mkdir(parents=True, exist_ok=True)
    files = []
    for i in range(VIDEO_FILES):
        out = folder / f"clip{i + 1}.mp4"
        files.append(out)
        if out.exists():
            continue
        print(f"generating {out} ...", file=sys.stderr, flush=True)
        part = out.with_suffix(".part.mp4")
        subprocess.run(
            ["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
             "-i", f"testsrc=size=1280x720:rate=30:duration={VIDEO_SECONDS}",
             "-vf", f"noise=alls=20:allf=t:all_seed={1000 + i}",
             "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "cabac=1", "-crf", "20",
             "-pix_fmt", "yuv420p", str(part)],
            check=True)
        part.rename(out)
    return files


LOG_WORDS = ("GET POST PUT /api/status /api/start /api/zip /index.html /static/app.js 200 204 206 304 404 500 "
             "Mozilla/5.0 curl/7.88.1 yt-dlp ffmpeg worker queue download merge retry timeout ms bytes").split()


def make_text(folder):
    done = folder / ".complete"
    src = folder / "src"
    logs = folder / "logs"
    if not done.exists():
        print(f"collecting {folder} ...", file=sys.stderr, flush=True)
        shutil.rmtree(folder, ignore_errors=True)
        total = 0
        for path in sorted(Path("/usr/include").rglob("*")):
            if not path.is_file() or path.is_symlink() or path.suffix not in (".h", ".hpp", ".ipp", ".tcc", ""):
                continue
            size = path.stat().st_size
            if total + size > TEXT_SOURCE_BYTES:
                break
            dest = src / path.relative_to("/usr/include")
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, dest)
            total += size
        logs.mkdir(parents=True)
        rng = random.Random(42)
        for i in range(TEXT_LOG_FILES):
            lines, size, t = [], 0, 1_700_000_000 + i * 86_400
            while size < TEXT_LOG_BYTES:
                t += rng.randint(0, 3)
                ip = f"10.{rng.randint(0, 3)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
                words = " ".join(rng.choice(LOG_WORDS) for _ in range(rng.randint(3, 9)))
                line = (f"{ip} - - [{time.strftime('%d/%b/%Y:%H:%M:%S', time.gmtime(t))} +0000] "
                        f"\"{words}\" {rng.choice((200, 200, 200, 206, 304, 404))} {rng.randint(0, 99999)} "
                        f"rt={rng.random():.3f}\n")
                lines.append(line)
                size += len(line)
            (logs / f"access{i + 1}.log").write_text("".join(lines))
        done.write_text("")
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.name != ".complete")


def warm(files):
    for f in files:
        with open(f, "rb") as fh:
            while fh.read(1 << 20):
                pass


def bench_set(name, root, files, tool, runs):
    total = sum(f.stat().st_size for f in files)
    listing = root.parent / f"{name}.list"
    listing.write_text("".join(f"{f}\n" for f in files))
    rel = [str(f.relative_to(root)) for f in files]
    out = root.parent / f"{name}-out.zip"
    commands = {
        "makeZip": ([str(tool), str(out), f"@{listing}"], None),
        "one stream": ([str(tool), "--threads", "0", str(out), f"@{listing}"], None),
        "zip -5": (["zip", "-q", "-5", "-X", str(out), *rel], root),
        "7z -mx=5 -mmt=on": (["7z", "a", "-tzip", "-mx=5", "-mmt=on", "-bd", str(out), *rel], root),
    }
    report = root.parent / "time.out"
    samples = {label: [] for label in commands}
    sizes = {}
    warm(files)
    # Rounds rather than runs back to back, so a passing load spreads over all tools.
    for _ in range(runs):
        for label, (argv, cwd) in commands.items():
            out.unlink(missing_ok=True)
            samples[label].append(run_measured(argv, cwd, report))
            sizes[label] = out.stat().st_size
    out.unlink(missing_ok=True)
    report.unlink(missing_ok=True)

    print(f"\n{name}: {len(files)} files, {total / 1e6:.1f} MB, median of {runs} run(s)")
    print(f"{'tool':<18}{'seconds':>8}{'MB/s':>8}{'x zip -5':>9}{'CPU s':>7}{'archive MB':>12}"
          f"{'vs one stream':>15}{'peak MB':>9}")
    wall = {label: statistics.median(s[0] for s in runs_) for label, runs_ in samples.items()}
    zip_rate = total / wall["zip -5"]
    one = sizes["one stream"]
    for label, runs_ in samples.items():
        rate = total / wall[label]
        cpu = statistics.median(s[1] for s in runs_)
        peak = max(s[2] for s in runs_)
        print(f"{label:<18}{wall[label]:>8.2f}{rate / 1e6:>8.1f}{rate / zip_rate:>9.2f}{cpu:>7.2f}"
              f"{sizes[label] / 1e6:>12.3f}{(sizes[label] / one - 1) * 100:>+14.3f}%{peak / 1e6:>9.1f}")
    print(f"{'(input)':<18}{'':>8}{'':>8}{'':>9}{'':>7}{total / 1e6:>12.3f}{(total / one - 1) * 100:>+14.3f}%")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--data")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("sets", nargs="*", choices=["video", "text"])
    args = ap.parse_args()
    build = Path(args.build).resolve()
    tool = build / "bench" / "zip" / "quorvel_zip_bench"
    if not tool.exists():
        sys.exit(f"{tool} is missing: configure with -DQUORVEL_BUILD_BENCH=ON and build")
    data = Path(args.data).resolve() if args.data else build / "zip-bench-data"
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the start")
    for name in args.sets or ["video", "text"]:
        root = data / name
        files = make_video(root) if name == "video" else make_text(root)
        bench_set(name, root, files, tool, args.runs)
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
