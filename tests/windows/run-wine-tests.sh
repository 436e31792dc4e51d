#!/usr/bin/env bash
# Runs the Windows build under wine: the platform test programs, then
# quorvel.exe itself in a sandbox folder, driven from Linux over loopback.
#
#   tests/windows/run-wine-tests.sh <cross build folder>
#
# Everything happens in a wine prefix of our own inside the build folder,
# served by a wineserver that this script starts and stops; nothing outside
# that prefix is touched.
set -uo pipefail

build="$(realpath "${1:?usage: run-wine-tests.sh <cross build folder>}")"

# ffmpeg.exe and deno.exe from npm are fetched (or found in the cache) before
# the network goes away; their paths, or why there are none, ride along.
if [[ -z "${QUORVEL_WINE_TOOLS+set}" ]]; then
  QUORVEL_WINE_TOOLS="$(bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/fetch-windows-tools.sh" 2>&1)" ||
    QUORVEL_WINE_TOOLS="failed: $QUORVEL_WINE_TOOLS"
  export QUORVEL_WINE_TOOLS
fi

# A network namespace of our own gives a loopback where port 8467 is surely
# free and nobody else's server answers; without one the port checks adapt.
if [[ -z "${QUORVEL_WINE_NETNS:-}" ]] && command -v ip >/dev/null && unshare -rn true 2>/dev/null; then
  export QUORVEL_WINE_NETNS=1
  exec unshare -rn bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build"
fi
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
tests="$build/windows-tests"
for f in "$wine" "$wineserver" "$build/quorvel.exe" "$tests/process_test.exe"; do
  [[ -e "$f" ]] || { echo "missing $f" >&2; exit 1; }
done

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # got want what
  [[ "$1" == "$2" ]] || fail "$3: got '$1', want '$2'"
}

started_pids=()
cleanup() {
  for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' TERM INT

stage_start=$SECONDS
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "== creating the wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
fi
# Stays up between the programs below; should this script be killed, it ends
# on its own 30 s after the last of them, and each of them has a time limit.
"$wineserver" -p30

stop() {  # the pid of a timeout process, which hands the signal on
  kill -TERM "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

echo "== platform test programs"
for program in process_test files_test listener_test; do
  (cd "$tests" && timeout 300 "$wine" "$program.exe" </dev/null) || fail "$program.exe"
done

source_root="$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")"
version="$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$source_root/CMakeLists.txt")"

# What Windows reads from the file before running it, and what its Properties show.
echo "== resources of quorvel.exe"
resources="$(python3 "$source_root/tests/windows/pe_resources.py" "$build/quorvel.exe" 2>&1)"
strings="040904B0:CompanyName=Quorvel 040904B0:FileDescription=Quorvel video downloader"
strings+=" 040904B0:FileVersion=$version 040904B0:InternalName=quorvel 040904B0:OriginalFilename=quorvel.exe"
strings+=" 040904B0:ProductName=Quorvel 040904B0:ProductVersion=$version"
expect_eq "$resources" "$(printf '%s\n' \
  "manifest asInvoker UTF-8 true {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" \
  "version $version.0 $version.0 app $strings" \
  "icon 16,24,32,48,256")" "manifest, version and icon resources"

# --version answers without starting anything: no server, no files beside it.
echo "== quorvel.exe --version"
version_dir="$build/wine-version"
rm -rf "$version_dir"
mkdir -p "$version_dir"
cp "$build/quorvel.exe" "$version_dir/"
version_out="$(cd "$version_dir" && timeout 60 "$wine" quorvel.exe --version </dev/null 2>"$version_dir.err")"
version_rc=$?
expect_eq "$version_rc" 0 "exit code of --version"
expect_eq "${version_out%$'\r'}" "quorvel $version" "--version output"
expect_eq "$(ls "$version_dir")" "quorvel.exe" "files beside quorvel.exe after --version"
rm -rf "$version_dir" "$version_dir.err"

# On a terminal wine gives the program a real console: text must reach it as
# characters, not as UTF-8 bytes read in the console's code page. (Wine's
# terminal console turns characters beyond U+FFFF into U+FFFD, so none here.)
if command -v script >/dev/null; then
  shown="$(cd "$tests" && LANG=C.UTF-8 timeout 60 script -qec "'$wine' argv_echo.exe --console-line 'vidéo ✓ Ωmega'" /dev/null)"
  [[ "$shown" == *"vidéo ✓ Ωmega"* ]] || fail "console line shown as: $(printf '%q' "$shown")"
fi

# --- quorvel.exe in a sandbox folder ---------------------------------------

run="$build/wine-run"
rm -rf "$run"
mkdir -p "$run"
# The downloader is written into the prefix's cache folder once, and work
# folders of an interrupted earlier run may be left: start fresh.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/quorvel-ytdl "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/quorvel_*

# Copies the program with stand-ins for cmd and explorer beside it (Windows
# looks in the program's own folder first), starts it and waits for its banner.
# Sets instance_pid and instance_port.
start_instance() {
  local dir="$1"
  mkdir -p "$dir"
  cp "$build/quorvel.exe" "$dir/"
  cp "$tests/call_recorder.exe" "$dir/cmd.exe"
  cp "$tests/call_recorder.exe" "$dir/explorer.exe"
  (cd "$dir" && FAKE_FFMPEG_ARGS="$(winpath "$dir/ffmpeg-args.txt")" \
    exec timeout 600 "$wine" quorvel.exe </dev/null >"$dir/stdout.txt" 2>"$dir/stderr.txt") &
  instance_pid=$!
  started_pids+=("$instance_pid")
  instance_port=""
  for _ in $(seq 1 600); do
    if [[ -f "$dir/stdout.txt" && $(wc -l <"$dir/stdout.txt") -ge 14 ]]; then
      instance_port="$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$dir/Quorvel-URL.txt" 2>/dev/null)"
      [[ -n "$instance_port" ]] && return 0
    fi
    kill -0 "$instance_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "quorvel.exe in $dir did not come up; stderr: $(cat "$dir/stderr.txt" 2>/dev/null)"
  return 1
}

# The banner as the program defines it: the lines of its one raw-string literal.
banner_header="$source_root/src/launcher/banner.h"
mapfile -t banner_lines < <(sed -n '/R"banner(/,/^)banner";/{s/.*R"banner(//;/^)banner";/d;p}' "$banner_header")
expected_banner() {  # address
  local line
  for line in "${banner_lines[@]}"; do printf '%s\n' "${line//\{address\}/"$1"}"; done
}

# Waits until a stand-in has been called, up to 10 s.
wait_for_calls() {
  for _ in $(seq 1 100); do
    [[ -s "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

port_free() {
  python3 -c 'import socket,sys
s=socket.socket()
try: s.bind(("127.0.0.1",int(sys.argv[1])))
except OSError: sys.exit(1)' "$1"
}

preferred_free=0
port_free 8467 && preferred_free=1
winpath() { local p="${1//\//\\}"; echo "Z:$p"; }

# Polls /api/status every 0.1 s until it holds the text, at most TRIES times;
# prints the last answer and fails (status 1) when the text never came.
wait_for_status() {  # address text tries
  local status=""
  for _ in $(seq 1 "$3"); do
    status="$(curl -sS --max-time 10 "$1/api/status")"
    [[ "$status" == *"$2"* ]] && { printf '%s' "$status"; return 0; }
    sleep 0.1
  done
  printf '%s' "$status"
  return 1
}

# Starts a job with the JSON body and waits for it to end; prints the answer
# to the start, then the job's state in short: the flags, texts and paths, and
# a line for each item. (It runs in a subshell: the caller does the checking.)
job_summary() {  # address body
  local address="$1" body="$2"
  curl -sS --max-time 60 -H 'Content-Type: application/json' --data-binary "$body" "$address/api/start"
  echo
  local status
  status="$(wait_for_status "$address" '"running":false' 1200)"
  printf '%s' "$status" | python3 -c 'import json,sys
d = json.load(sys.stdin)
print(d["done"], repr(d["error"]), d["zipName"], d["zipPath"], d["outputDir"])
for it in d["items"] or []:
    print(it["status"], it["progress"], repr(it["error"]), it["file"].rsplit("\\", 1)[-1])'
}

archive_entries() {  # zip file
  python3 -c 'import sys, zipfile
print(sorted((i.filename, i.file_size) for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$1"
}

# Runs one job through the embedded stand-in downloader: a link with a
# non-ASCII title, a plain one and a failing one, into an output folder with a
# non-ASCII name; then fetches the archive and opens the folder.
run_job() {
  local address="$1" dir="$2"
  local out_dir="$dir/sortie vidéo"
  local win_out
  win_out="$(winpath "$out_dir")"
  local body
  body="$(python3 -c 'import json,sys
print(json.dumps({"urls": ["fake:ok?title=vidéo 日本&size=300000&progress=5", "fake:ok?title=second",
                           "fake:fail?err=ERROR:%20no%20such%20video"],
                  "resolution": "720", "format": "mp4", "zipName": "wine test.zip", "outputDir": sys.argv[1]},
                 ensure_ascii=False))' "$win_out")"
  local summary
  summary="$(job_summary "$address" "$body")"
  expect_eq "$summary" "$(printf '%s\n' '{"ok":true}' "True '' wine test.zip $win_out\\wine test.zip $win_out" \
    "done 100 '' vidéo 日本.mp4" "done 100 '' second.mp4" "error 0 'no such video' ")" "job state after the job"

  local headers="$run/zip-headers.txt" zip="$run/fetched.zip"
  curl -sS --max-time 60 -D "$headers" -o "$zip" "$address/api/zip"
  grep -q '^Content-Disposition: attachment; filename="wine test.zip"' "$headers" ||
    fail "/api/zip headers: $(cat "$headers")"
  unzip -tq "$zip" >/dev/null || fail "unzip -t of the archive from /api/zip: $(unzip -t "$zip" 2>&1)"
  cmp -s "$zip" "$out_dir/wine test.zip" || fail "served archive differs from the one on disk"
  expect_eq "$(archive_entries "$zip")" "[('second.mp4', 1000), ('vidéo 日本.mp4', 300000)]" "archive entries"

  cmp -s "$build/fake-ytdlp/yt-dlp.exe" "$WINEPREFIX"/drive_c/users/*/AppData/Local/quorvel-ytdl/yt-dlp.exe ||
    fail "the embedded downloader was not written to the local application data folder"
  local leftovers
  leftovers="$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp/quorvel_* 2>/dev/null)"
  expect_eq "$leftovers" "" "work folders removed"

  expect_eq "$(curl -sS --max-time 10 -X POST "$address/api/open")" '{"ok":true}' "/api/open after the job"
  if wait_for_calls "$dir/explorer.calls"; then
    expect_eq "$(cat "$dir/explorer.calls")" "$(printf '%s\n' "explorer \"$win_out\"" "$win_out" --)" \
      "explorer started on the output folder"
  else
    fail "explorer was not started"
  fi
}

# Re-encodes one download with the stand-in encoder beside quorvel.exe, which
# records its command line: a hidden child whose non-ASCII arguments must
# arrive whole, and a smaller result that replaces the download in the archive.
run_compress_job() {
  local address="$1" dir="$2"
  local out_dir="$dir/réencodé"
  local win_out
  win_out="$(winpath "$out_dir")"
  cp "$build/fake-ffmpeg/ffmpeg.exe" "$dir/ffmpeg.exe"
  local body
  body="$(python3 -c 'import json,sys
print(json.dumps({"urls": ["fake:ok?title=clip é&size=4000"], "resolution": "720", "format": "mp4",
                  "compress": True, "crf": 30, "preset": "veryfast", "zipName": "small.zip",
                  "outputDir": sys.argv[1]}, ensure_ascii=False))' "$win_out")"
  expect_eq "$(job_summary "$address" "$body")" \
    "$(printf '%s\n' '{"ok":true}' "True '' small.zip $win_out\\small.zip $win_out" "done 100 '' clip é.compressed.mp4")" \
    "job state after the re-encoding job"
  expect_eq "$(archive_entries "$out_dir/small.zip")" "[('clip é.compressed.mp4', 2000)]" "re-encoded archive entries"
  local args
  args="$(python3 -c 'import sys
a = open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]
print(len(a), " ".join(a[:6]), " ".join(a[7:19]))
print(a[6].rsplit("\\", 2)[-2:], a[19].rsplit("\\", 2)[-2:], a[6].rsplit("\\", 2)[0] == a[19].rsplit("\\", 2)[0])' \
    "$dir/ffmpeg-args.txt" 2>&1)"
  expect_eq "$args" "$(printf '%s\n' \
    "20 -y -hide_banner -nostats -loglevel error -i -c:v libx264 -crf 30 -preset veryfast -c:a aac -b:a 128k -movflags +faststart" \
    "['0', 'clip é.mp4'] ['0', 'clip é.compressed.mp4'] True")" "the encoder's command line"
}

# Stops a job whose downloader has started a child of its own: the Job Object
# must end both (wine shows each Windows process to Linux with its command line).
run_stop_job() {
  local address="$1"
  local body='{"urls": ["fake:ok?grandchild=60000&sleep=60000", "fake:ok?title=never"], "zipName": "stopped.zip"}'
  curl -sS --max-time 60 -H 'Content-Type: application/json' --data-binary "$body" "$address/api/start" >/dev/null
  local status
  status="$(wait_for_status "$address" 'pids: ' 300)" || fail "the stand-in never started its child: $status"
  pgrep -f 'fake:sleep' >/dev/null || fail "the stand-in's child is not to be seen from Linux"
  expect_eq "$(curl -sS --max-time 10 -X POST "$address/api/stop")" '{"ok":true}' "/api/stop during a job"
  status="$(wait_for_status "$address" '"running":false' 30)" || fail "the job did not end within 3 s of the stop"
  printf '%s' "$status" | python3 -c 'import json,sys
d = json.load(sys.stdin)
print(d["error"], [it["status"] for it in d["items"]])' >"$run/stopped.txt"
  expect_eq "$(cat "$run/stopped.txt")" "stopped ['cancelled', 'cancelled']" "job state after the stop"
  local left=""
  for _ in $(seq 1 30); do
    pgrep -f 'fake:sleep|grandchild=60000' >/dev/null || { left=""; break; }
    left=1
    sleep 0.1
  done
  [[ -z "$left" ]] || fail "processes of the stopped job are still running: $(pgrep -af 'fake:sleep|grandchild=60000')"
  expect_eq "$(curl -sS --max-time 10 -X POST "$address/api/stop")" "not running" "/api/stop with no job"
}

# A job into an output folder past the classic path limit, with non-ASCII
# elements: the folder is made, the archive lands there, the state shows the
# path as given.
run_long_path_job() {
  local address="$1" dir="$2"
  local out_dir="$dir/long"
  while ((${#out_dir} < 320)); do out_dir+="/dossier très long é 0123456789"; done
  local win_out
  win_out="$(winpath "$out_dir")"
  local body
  body="$(python3 -c 'import json,sys
print(json.dumps({"urls": ["fake:ok?title=vidéo longue&size=5000"], "resolution": "720", "format": "mp4",
                  "zipName": "archivé.zip", "outputDir": sys.argv[1]}, ensure_ascii=False))' "$win_out")"
  expect_eq "$(job_summary "$address" "$body")" \
    "$(printf '%s\n' '{"ok":true}' "True '' archivé.zip $win_out\\archivé.zip $win_out" "done 100 '' vidéo longue.mp4")" \
    "job state after a job into a ${#win_out}-character folder"
  expect_eq "$(archive_entries "$out_dir/archivé.zip" 2>&1)" "[('vidéo longue.mp4', 5000)]" \
    "archive in the long folder"
}

# The server's limits on Windows sockets, with short limits from the
# environment: the connection cap, the idle and request time limits, and the
# framing refusals, each as one line.
limits_summary() {  # port
  python3 - "$1" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
host = f"Host: 127.0.0.1:{port}\r\n".encode()

def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=10)

def read_to_close(s, seconds):
    s.settimeout(seconds)
    out = b""
    try:
        while True:
            d = s.recv(65536)
            if not d:
                return out, True
            out += d
    except OSError:
        return out, False

def first_line(raw):
    return raw.split(b"\r\n", 1)[0].decode(errors="replace")

# Connections at work fill the cap: a newcomer is refused.
held = [connect(), connect()]
for s in held:
    s.sendall(b"GET /api/status HTTP/1.1\r\n")
time.sleep(0.5)
raw, closed = read_to_close(connect(), 5)
print(first_line(raw), raw.rsplit(b"\r\n\r\n", 1)[-1].decode().strip(), "closed" if closed else "open")
began = time.monotonic()
ends = [first_line(read_to_close(s, 10)[0]) for s in held]
print("busy ones:", ends, "closed by the request limit" if time.monotonic() - began < 8 else "late")
for s in held:
    s.close()
time.sleep(0.5)
# Idle ones make room: the one that waited longest closes for a newcomer.
idle = [connect(), connect()]
time.sleep(0.5)
newcomer = connect()
newcomer.sendall(b"GET /api/status HTTP/1.1\r\n" + host + b"\r\n")
print("oldest idle:", read_to_close(idle[0], 3), "newcomer:", first_line(read_to_close(newcomer, 10)[0]))
began = time.monotonic()
print("idle one:", read_to_close(idle[1], 10), "closed by the idle limit" if time.monotonic() - began < 8 else "late")
for request in (b"GET /api/status HTTP/1.1\r\n" + host,
                b"POST /api/start HTTP/1.1\r\n" + host + b"Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n",
                b"POST /api/start HTTP/1.1\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n2\n{}\n0\n\n"):
    s = connect()
    s.sendall(request)
    raw, closed = read_to_close(s, 10)
    print(first_line(raw), "closed" if closed else "open")
PY
}

# The real ffmpeg.exe and deno.exe from npm beside quorvel.exe: the runtime
# check reads deno.exe --version and hands deno to the downloader, and a job
# re-encodes a real clip (made by Debian's ffmpeg) with ffmpeg.exe.
run_real_tools() {
  local npm_ffmpeg npm_deno
  npm_ffmpeg="$(sed -n 's/^ffmpeg=//p' <<<"$QUORVEL_WINE_TOOLS")"
  npm_deno="$(sed -n 's/^deno=//p' <<<"$QUORVEL_WINE_TOOLS")"
  if [[ -z "$npm_ffmpeg" || -z "$npm_deno" ]]; then
    echo "== real ffmpeg.exe and deno.exe left out: $QUORVEL_WINE_TOOLS"
    return
  fi
  if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
    echo "== real ffmpeg.exe and deno.exe left out: Debian's ffmpeg is missing"
    return
  fi
  echo "== real ffmpeg.exe and deno.exe"
  local dir="$run/real-tools"
  mkdir -p "$dir"
  cp "$npm_ffmpeg" "$npm_deno" "$tests/bcryptprimitives.dll" "$dir/"
  # Lossless video: any re-encode at CRF 30 is smaller.
  ffmpeg -v error -f lavfi -i testsrc2=size=256x144:rate=15:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
    -c:v libx264 -qp 0 -c:a aac -shortest "$run/clip.mp4" || { fail "Debian's ffmpeg made no clip"; return; }
  FAKE_YTDLP_VERSION=2026.01.01 FAKE_YTDLP_ARGV_LOG="$(winpath "$dir/ytdlp-args.txt")" start_instance "$dir" || return
  local address="http://127.0.0.1:$instance_port" win_dir deno_version
  win_dir="$(winpath "$dir")"
  deno_version="$(basename "$(dirname "$npm_deno")")"
  deno_version="${deno_version#deno-}"

  curl -sS --max-time 60 "$address/api/tools" | python3 -c 'import json,sys
t = json.load(sys.stdin)
print(t["ffmpeg"], t["jsRuntime"], t["jsRuntimeVersion"], t["jsRuntimeText"])' >"$dir/tools.txt" 2>&1
  expect_eq "$(cat "$dir/tools.txt")" "$win_dir\\ffmpeg.exe $win_dir\\deno.exe $deno_version deno $deno_version" \
    "/api/tools with ffmpeg.exe and deno.exe beside quorvel.exe"

  local body
  body="$(python3 -c 'import json,sys,urllib.parse
print(json.dumps({"urls": ["fake:ok?title=real clip&from=" + urllib.parse.quote(sys.argv[1], safe="")],
                  "resolution": "720", "format": "mp4", "compress": True, "crf": 30, "preset": "veryfast",
                  "zipName": "real.zip", "outputDir": sys.argv[2]}))' "$(winpath "$run/clip.mp4")" "$win_dir\\out")"
  expect_eq "$(job_summary "$address" "$body")" \
    "$(printf '%s\n' '{"ok":true}' "True '' real.zip $win_dir\\out\\real.zip $win_dir\\out" "done 100 '' real clip.compressed.mp4")" \
    "job state after the re-encode by ffmpeg.exe"
  local result
  result="$(python3 - "$dir/out/real.zip" "$run/clip.mp4" "$dir/encoded.mp4" <<'PY' 2>&1
import json, os, subprocess, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print([i.filename for i in z.infolist()])
open(sys.argv[3], "wb").write(z.read("real clip.compressed.mp4"))
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration",
                                   "-of", "json", sys.argv[3]], capture_output=True, text=True, check=True).stdout)
print(sorted(s["codec_name"] for s in probe["streams"]), round(float(probe["format"]["duration"])),
      os.path.getsize(sys.argv[3]) < os.path.getsize(sys.argv[2]))
PY
)"
  expect_eq "$result" "$(printf '%s\n' "['real clip.compressed.mp4']" "['aac', 'h264'] 2 True")" \
    "the archived re-encode, read back by Debian's ffprobe"
  # The downloader was handed deno: each run's arguments are a count line,
  # then one "LENGTH:BYTES" line each.
  local handed
  handed="$(python3 - "$dir/ytdlp-args.txt" <<'PY' 2>&1
import sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
i, runtimes = 0, []
while i < len(lines) and lines[i]:
    n = int(lines[i])
    args = [l.split(":", 1)[1] for l in lines[i + 1:i + 1 + n]]
    i += 1 + n
    if "--js-runtimes" in args:
        runtimes.append(args[args.index("--js-runtimes") + 1])
print(" ".join(sorted(set(runtimes))) or "none")
PY
)"
  expect_eq "$handed" "deno:$win_dir\\deno.exe" "--js-runtimes handed to the downloader"
  stop "$instance_pid"
}

echo "== quorvel.exe under wine (port 8467 $( ((preferred_free)) && echo free || echo taken by another program))"

first="$run/first"
if start_instance "$first"; then
  port=$instance_port
  first_pid=$instance_pid
  address="http://127.0.0.1:$port"
  ((preferred_free)) && expect_eq "$port" 8467 "port when 8467 is free"

  expect_eq "$(od -An -c "$first/stdout.txt")" "$(expected_banner "$address" | od -An -c)" "banner bytes"
  expect_eq "$(cat "$first/stderr.txt")" "" "nothing on standard error"
  expect_eq "$(od -An -c "$first/Quorvel-URL.txt")" "$(printf '%s' "$address" | od -An -c)" "Quorvel-URL.txt"
  expect_eq "$(od -An -c "$first/Open-Quorvel-Downloader.url")" \
    "$(printf '[InternetShortcut]\r\nURL=%s\r\n' "$address" | od -An -c)" "Open-Quorvel-Downloader.url"

  status="$(curl -sS --max-time 10 "$address/api/status")"
  expect_eq "$status" \
    '{"running":false,"done":false,"error":"","items":null,"log":null,"zipPath":"","zipName":"","outputDir":""}' \
    "/api/status from a Linux client"

  # The page opens 600 ms after the banner, through cmd's start command.
  if wait_for_calls "$first/cmd.calls"; then
    expect_eq "$(cat "$first/cmd.calls")" "$(printf '%s\n' "cmd /c start \"\" $address" /c start "" "$address" --)" \
      "browser opened through cmd"
  else
    fail "cmd was not started to open the page"
  fi

  expect_eq "$(curl -sS --max-time 10 -X POST "$address/api/open")" '{"ok":true}' "/api/open before any job"

  run_job "$address" "$first"
  run_compress_job "$address" "$first"
  run_stop_job "$address"
  run_long_path_job "$address" "$first"

  # A second copy finds 8467 (or whatever the first holds) taken and moves on.
  second="$run/second"
  if start_instance "$second"; then
    [[ "$instance_port" != "$port" ]] || fail "second copy shares port $port with the first"
    ((preferred_free)) && [[ "$instance_port" == 8467 ]] && fail "second copy also got 8467"
    expect_eq "$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$instance_port/api/status")" \
      200 "second copy serves on its own port"
    expect_eq "$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' "$address/api/status")" 200 \
      "first copy still serves"
    stop "$instance_pid"
  fi

  stop "$first_pid"
fi

run_real_tools

limits="$run/limits"
if QUORVEL_MAX_CONNECTIONS=2 QUORVEL_IDLE_TIMEOUT_MS=1500 QUORVEL_REQUEST_TIMEOUT_MS=1500 start_instance "$limits"; then
  expect_eq "$(limits_summary "$instance_port")" "$(printf '%s\n' \
    "HTTP/1.1 503 Service Unavailable server busy closed" \
    "busy ones: ['HTTP/1.1 408 Request Timeout', 'HTTP/1.1 408 Request Timeout'] closed by the request limit" \
    "oldest idle: (b'', True) newcomer: HTTP/1.1 200 OK" \
    "idle one: (b'', True) closed by the idle limit" \
    "HTTP/1.1 408 Request Timeout closed" \
    "HTTP/1.1 501 Not Implemented closed" \
    "HTTP/1.1 400 Bad Request closed")" "connection cap, time limits and framing refusals"
  stop "$instance_pid"
fi

echo "== wine stage: $((SECONDS - stage_start)) s, $failures failure(s)"
((failures == 0))
