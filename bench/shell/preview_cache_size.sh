#!/bin/bash
# The previews cache on disk (du) after 15,000 distinct small files are previewed through the
# file server at 192x112: once with one server, once with two servers sharing one cache folder
# (the requests alternating between them), each run on a fresh cache.
# Usage: bench/shell/preview_cache_size.sh [BUILD_DIR] [FILES]
# (a Release build; by default build/release of this checkout, from any folder).
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/release}
count=${2:-15000}
server_program="$build/tools/trevane-file-server"
[ -x "$server_program" ] || { echo "cannot start $server_program: not built" >&2; exit 1; }
work=/tmp/trevane-bench/preview-cache
mkdir -p "$work/files"

# Distinct files (each its own inode and path) of one small picture.
[ -s "$work/small.png" ] ||
  ffmpeg -v error -y -f lavfi -i testsrc2=s=160x90 -frames:v 1 "$work/small.png"
python3 - "$work" "$count" <<'EOF'
import os, shutil, sys
work, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    path = f"{work}/files/{i}.png"
    if not os.path.exists(path):
        shutil.copyfile(f"{work}/small.png", path)
EOF

# Starts a server on the cache folder $1; appends its pid and base URL to $pids and $bases.
pids=() bases=() fds=()
start() {
  local run
  run=$(mktemp -d "$work/server.XXXXXX")
  mkfifo "$run/in"
  XDG_CACHE_HOME="$1" "$server_program" http://localhost <"$run/in" >"$run/out" &
  pids+=($!)
  exec {fd}>"$run/in"
  fds+=("$fd")
  while [ ! -s "$run/out" ]; do sleep 0.05; done
  bases+=("$(head -n 1 "$run/out")")
  rm -f "$run/in"
}
stop() {
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  pids=() bases=() fds=()
  rm -rf "$work"/server.*
}

# Previews every file once, eight at a time, the i-th through server i mod (number of servers).
preview_all() {
  python3 - "$work/files" "$count" "${bases[@]}" <<'EOF'
import concurrent.futures, sys, urllib.parse, urllib.request
folder, count, bases = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def ask(i):
    path = urllib.parse.quote(f"{folder}/{i}.png", safe="")
    with urllib.request.urlopen(f"{bases[i % len(bases)]}{path}?preview=192x112") as answer:
        return answer.status == 200 and len(answer.read()) > 0
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    failed = list(pool.map(ask, range(count))).count(False)
if failed:
    print(f"{failed} previews failed", file=sys.stderr)
EOF
}

for servers in 1 2; do
  cache=$(mktemp -d "$work/cache.XXXXXX")
  # The largest it takes meanwhile, looked at every half second (started before the servers, so
  # as not to hold their input open).
  (
    most=0
    while [ ! -e "$cache/done" ]; do
      now=$(du -sB1 "$cache" 2>/dev/null | cut -f1) || true
      [ "${now:-0}" -gt "$most" ] && most=$now
      sleep 0.5
    done
    echo "$most" >"$cache/most"
  ) &
  watcher=$!
  for ((i = 0; i < servers; i++)); do start "$cache"; done
  began=$(date +%s.%N)
  preview_all
  took=$(echo "$(date +%s.%N) - $began" | bc)
  stop
  touch "$cache/done"
  wait "$watcher"
  most=$(cat "$cache/most")
  rm "$cache/done" "$cache/most"
  echo "$count files, $servers server(s) on one cache: $(du -sB1 "$cache" | cut -f1) bytes on" \
    "disk ($(du -sh "$cache" | cut -f1)), at most $most meanwhile;" \
    "$(find "$cache" -type f ! -name source | wc -l) pictures; ${took} s"
  rm -rf "$cache"
done
