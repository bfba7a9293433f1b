#!/usr/bin/env bash
# Makes the previews fuzzer's seeds with FFmpeg: tiny real files of each format a preview reads.
# Usage: fuzz/make_preview_seeds.sh (writes fuzz/seeds-previews/)
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/seeds-previews"
mkdir -p "$out"
ff() { ffmpeg -v error -y -nostdin "$@"; }
# Two frames, so that a seek and a later frame have something to find.
clip=(-f lavfi -i testsrc2=s=32x32:r=10 -frames:v 2)
still=(-f lavfi -i testsrc2=s=32x32 -frames:v 1)

ff "${clip[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart "$out/h264.mp4"
# A display matrix is written on a stream copy only.
ff -i "$out/h264.mp4" -c copy -metadata:s:v:0 rotate=90 "$out/rotated.mov"
ff "${clip[@]}" -c:v libvpx -b:v 50k "$out/vp8.webm"
ff "${clip[@]}" -c:v libvpx-vp9 -b:v 50k "$out/vp9.webm"
ff "${clip[@]}" -c:v mjpeg -q:v 8 "$out/mjpeg.avi"
ff "${still[@]}" "$out/still.png"
ff -f lavfi -i "testsrc2=s=32x32,format=rgba,geq=r='r(X,Y)':a='X*8'" -frames:v 1 "$out/alpha.png"
ff "${still[@]}" -q:v 8 "$out/still.jpg"
ff "${still[@]}" -pix_fmt bgr24 "$out/still.bmp"
ff "${still[@]}" -c:v libwebp -quality 50 "$out/still.webp"
ff "${still[@]}" -compression_algo deflate "$out/still.tiff"
alpha=(-f lavfi -i "testsrc2=s=32x32,format=rgba,geq=r='r(X,Y)':a='X*8'" -frames:v 1)
ff "${alpha[@]}" -c:v libwebp -lossless 1 "$out/lossless_alpha.webp"
ff "${alpha[@]}" -c:v libwebp -pix_fmt yuva420p "$out/lossy_alpha.webp"
ff "${alpha[@]}" -pix_fmt rgba -compression_algo lzw "$out/alpha.tiff"
ff "${still[@]}" -pix_fmt gray16le "$out/grey16.tiff"
ff "${still[@]}" -pix_fmt pal8 "$out/palette.tiff"
ff "${still[@]}" -pix_fmt bgra "$out/bgrx.bmp"
ff "${still[@]}" -pix_fmt pal8 "$out/palette.bmp"
ff "${still[@]}" -pix_fmt monob "$out/mono.bmp"
ls -l "$out"
