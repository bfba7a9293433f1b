#!/bin/sh
# download_video of a 1 GiB body from loopback: peak memory of the whole process, and
# throughput against curl -o. Usage: bench/media/download.sh [BUILD_DIR]
# (a Release build; by default build/release of this checkout, from any folder).
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/release}
for program in "$build/bench/media/bench_body_server" "$build/tools/trevane-invoke"; do
  [ -x "$program" ] || { echo "cannot start $program: not built" >&2; exit 1; }
done
work=/tmp/trevane-bench
size=1073741824
mkdir -p "$work"
cleanup() { kill "$server" 2>/dev/null || true; rm -f "$work/video.mp4" "$work/curl.mp4" "$work/port"; }
trap cleanup EXIT

"$build/bench/media/bench_body_server" $size > "$work/port" &
server=$!
while [ ! -s "$work/port" ]; do
  kill -0 "$server" 2>/dev/null || { echo "bench_body_server ended early" >&2; exit 1; }
  sleep 0.05
done
url="http://127.0.0.1:$(cat "$work/port")/body"
invoke="$build/tools/trevane-invoke download_video '{\"url\":\"$url\",\"outputPath\":\"$work/video.mp4\"}'"

echo "== peak resident memory (1 GiB body)"
/usr/bin/time -f "trevane-invoke: %e s, peak RSS %M KiB" sh -c "$invoke > /dev/null"
/usr/bin/time -f "curl -o:        %e s, peak RSS %M KiB" curl -s -o "$work/curl.mp4" "$url"
test "$(stat -c %s "$work/video.mp4")" -eq $size

echo "== throughput"
hyperfine --warmup 1 --runs 5 -N \
  --command-name download_video "$invoke" \
  --command-name "curl -o" "curl -s -o $work/curl.mp4 $url"
