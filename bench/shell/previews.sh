#!/bin/bash
# Previews from the local file server: time of a cold and a cached request and the server's peak
# memory (VmHWM, and its rise over the idle figure) for an 8000×8000 PNG (also interlaced, 16-bit
# with alpha, grey with alpha and paletted), a ~100 MB PNG of noise, large BMPs, WebP, TIFF and
# JPEG stills and a 1280×720 clip at 192x112, each on a fresh server and cache; then four previews of
# the large PNG at once.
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
# The same picture in the layouts a PNG may take.
[ -s "$work/8000_interlaced.png" ] || convert "$work/8000.png" -interlace PNG "$work/8000_interlaced.png"
[ -s "$work/8000_rgba64.png" ] ||
  ffmpeg -v error -y -i "$work/8000.png" -vf format=rgba64be "$work/8000_rgba64.png"
[ -s "$work/8000_gray_alpha.png" ] ||
  ffmpeg -v error -y -i "$work/8000.png" -vf format=ya8 "$work/8000_gray_alpha.png"
[ -s "$work/8000_palette.png" ] ||
  ffmpeg -v error -y -i "$work/8000.png" -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" \
    "$work/8000_palette.png"
# BMPs at the bound of those decoded whole, and above it.
[ -s "$work/4000x3000.bmp" ] ||
  ffmpeg -v error -y -f lavfi -i testsrc2=s=4000x3000 -frames:v 1 -pix_fmt bgra "$work/4000x3000.bmp"
[ -s "$work/8000.bmp" ] || ffmpeg -v error -y -i "$work/8000.png" -pix_fmt bgr24 "$work/8000.bmp"
[ -s "$work/8000.webp" ] || ffmpeg -v error -y -i "$work/8000.png" -c:v libwebp "$work/8000.webp"
[ -s "$work/8000.tiff" ] ||
  ffmpeg -v error -y -i "$work/8000.png" -c:v tiff -compression_algo deflate "$work/8000.tiff"
[ -s "$work/camera.jpg" ] ||
  ffmpeg -v error -y -f lavfi -i testsrc2=s=6000x4000 -frames:v 1 -q:v 2 -pix_fmt yuvj420p \
    "$work/camera.jpg"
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
  sleep 0.3
  idle_kib=$(kib VmRSS)
}
stop() {
  exec 9>&-
  wait "$pid" || true
  rm -rf "$run"
}
kib() { awk '/^'"$1"':/ { print $2 }' "/proc/$pid/status"; }
peak() { echo "$(kib VmHWM) KiB"; }
over() { awk -v k=$(($(kib VmHWM) - idle_kib)) 'BEGIN { printf "%.1f MB over idle", k / 1024 }'; }
ask() { curl -s -o /dev/null -w '%{http_code} in %{time_total} s' "$base$(encode "$1")?$2"; }

echo "server: $server_program"
for item in "8000.png preview=192x112" "8000_interlaced.png preview=192x112" \
  "8000_rgba64.png preview=192x112" "8000_gray_alpha.png preview=192x112" \
  "8000_palette.png preview=192x112" "noise.png preview=192x112" "4000x3000.bmp preview=192x112" \
  "8000.bmp preview=192x112" "8000.webp preview=192x112" "8000.tiff preview=192x112" \
  "camera.jpg preview=120x120" \
  "720p.mp4 preview=192x112" "720p.mp4 preview=192x112&at=0.1"; do
  set -- $item
  start
  idle=$(peak)
  cold=$(ask "$work/$1" "$2")
  cached=$(ask "$work/$1" "$2")
  echo "$1 $2: cold $cold, cached $cached; server peak $(peak) (idle $idle), $(over)"
  stop
done

start
# The name encoded once, so that the four start together.
target="$base$(encode "$work/8000.png")"
began=$(date +%s.%N)
for size in 100x100 101x101 102x102 103x103; do curl -s -o /dev/null "$target?preview=$size" & done
wait $(jobs -p | grep -v "^$pid\$")
echo "8000.png, four sizes at once: $(echo "$(date +%s.%N) - $began" | bc) s; server peak $(peak), $(over)"
stop
