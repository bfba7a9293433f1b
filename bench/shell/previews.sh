#!/bin/bash
# Previews from the local file server: time of a cold and a cached request and the server's peak
# memory (VmHWM) for an 8000×8000 PNG, a ~100 MB PNG of noise and a 1280×720 clip at 192x112,
# each on a fresh server and cache; then four previews of the large PNG at once.
# Usage: bench/shell/previews.sh [BUILD_DIR]
# (a Release build; by default build/release of this checkout, from any folder).
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/release}
server_program="$build/tools/trevane-file-server"
[ -x "$server_program" ] || { echo "cannot start $server_program: not built" >&2; exit 1; }
work=/tmp/trevane-bench/previews
mkdir -p "$work"

[ -s "$work/8000.png" ] ||
  ffmpeg -v error -y -f lavfi -i testsrc2=s=8000x8000 -frames:v 1 "$work/8000.png"
[ -s "$work/noise.png" ] || convert -size 5800x5800 xc: +noise Random -depth 8 "$work/noise.png"
[ -s "$work/720p.mp4" ] ||
  ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=30:d=10 -c:v libx264 -preset fast \
    -pix_fmt yuv420p "$work/720p.mp4"

encode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

# Starts a server with a cache of its own; sets $run, $pid and $base.
start() {
  run=$(mktemp -d "$work/run.XXXXXX")
  mkfifo "$run/in"
  XDG_CACHE_HOME="$run/cache" "$server_program" http://localhost <"$run/in" >"$run/out" &
  pid=$!
  exec 9>"$run/in"
  while [ ! -s "$run/out" ]; do sleep 0.05; done
  base=$(head -n 1 "$run/out")
}
stop() {
  exec 9>&-
  wait "$pid" || true
  rm -rf "$run"
}
peak() { awk '/VmHWM/ { print $2 " KiB" }' "/proc/$pid/status"; }
ask() { curl -s -o /dev/null -w '%{http_code} in %{time_total} s' "$base$(encode "$1")?$2"; }

for item in "8000.png preview=192x112" "noise.png preview=192x112" \
  "720p.mp4 preview=192x112" "720p.mp4 preview=192x112&at=0.1"; do
  set -- $item
  start
  idle=$(peak)
  cold=$(ask "$work/$1" "$2")
  cached=$(ask "$work/$1" "$2")
  echo "$1 $2: cold $cold, cached $cached; server peak $(peak) (idle $idle)"
  stop
done

start
began=$(date +%s.%N)
for size in 100x100 101x101 102x102 103x103; do ask "$work/8000.png" "preview=$size" >/dev/null & done
wait $(jobs -p | grep -v "^$pid\$")
echo "8000.png, four sizes at once: $(echo "$(date +%s.%N) - $began" | bc) s; server peak $(peak)"
stop
