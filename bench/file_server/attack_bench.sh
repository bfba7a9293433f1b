#!/bin/bash
# The local file server against local clients without its token (2,000 idle connections, a
# listening queue kept full of half requests, 300 slow senders, 48 MB bodies with and without
# the token): its peak descriptors, its memory over idle and how long requests with the token
# take meanwhile; then cached previews of 2,000 files with 16 clients at once, each server in
# turn, three times.
# Usage: bench/file_server/attack_bench.sh [BUILD_DIR [OTHER_SERVER...]]
# (a Release build, by default build/release of this checkout; OTHER_SERVER: another
# trevane-file-server to measure beside it, such as an earlier build's).
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/release}
shift || true
server_program="$build/tools/trevane-file-server"
bench="$build/bench/file_server/file_server_attack_bench"
for program in "$server_program" "$bench"; do
  [ -x "$program" ] || { echo "cannot start $program: not built" >&2; exit 1; }
done
work=/tmp/trevane-bench/file_server
mkdir -p "$work/files"
if [ ! -s "$work/files/1999.jpg" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720 -frames:v 1 "$work/still.jpg"
  for i in $(seq 0 1999); do cp "$work/still.jpg" "$work/files/$i.jpg"; done
fi
BENCH_FILES="$work/files" "$bench" "$server_program" "$@"
