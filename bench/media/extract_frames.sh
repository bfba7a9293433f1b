#!/bin/sh
# extract_frames on 1080p H.264 clips (10 s and 10 min, a keyframe every 2 s) against the same
# FFmpeg commands run bare. Usage: bench/media/extract_frames.sh [BUILD_DIR]
# (a Release build; by default build/release of this checkout, from any folder).
set -eu
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/release}
for program in "$build/tools/trevane-invoke"; do
  [ -x "$program" ] || { echo "cannot start $program: not built" >&2; exit 1; }
done
work=/tmp/trevane-bench
mkdir -p "$work/out-app" "$work/out-bare"

for length in 10 600; do
  clip="$work/clip_${length}s.mp4"
  if [ ! -s "$clip" ]; then
    echo "making $clip"
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t $length \
      -c:v libx264 -preset veryfast -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p "$clip"
  fi
done

# The three commands extract_frames runs, in a plain shell script.
cat > "$work/bare.sh" <<'SCRIPT'
#!/bin/sh
clip=$1; out=$2
duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$clip")
seek=$(awk -v d="$duration" 'BEGIN { s = d - 0.05; if (s < 0) s = 0; printf "%.3f", s }')
ffmpeg -hide_banner -y -ss "$seek" -i "$clip" -frames:v 1 -q:v 2 -update 1 "$out/frame_a_last.jpg" 2>/dev/null
ffmpeg -hide_banner -y -i "$clip" -frames:v 1 -q:v 2 -update 1 "$out/frame_b_first.jpg" 2>/dev/null
SCRIPT
chmod +x "$work/bare.sh"

for length in 10 600; do
  clip="$work/clip_${length}s.mp4"
  echo "== ${length} s clip"
  hyperfine --warmup 2 --runs 15 -N \
    --command-name extract_frames \
    "$build/tools/trevane-invoke extract_frames '{\"clipA\":\"$clip\",\"clipB\":\"$clip\",\"outputDir\":\"$work/out-app\"}'" \
    --command-name "bare ffmpeg" "$work/bare.sh $clip $work/out-bare"
done
