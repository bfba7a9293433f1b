#!/bin/bash
# The bounds of the file server's previews, against hostile and large files: for each, the answer,
# its time, the server's peak memory over its idle figure, whether anything reached a loopback
# server, a local file or a UDP port the file names, and whether the server lived. Then a
# 24-megapixel photo and an 8000×8000 PNG, 100 cycles of keep-alive clients (descriptors and
# CLOSE-WAIT sockets left over) and a burst of 1000 previews at once.
# Usage: bench/shell/preview_bounds.sh [BUILD_DIR]
# (a Release build; by default build/release of this checkout, from any folder).
set -u
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/release}
server_program="$build/tools/trevane-file-server"
[ -x "$server_program" ] || { echo "cannot start $server_program: not built" >&2; exit 1; }
work=/tmp/trevane-bench/preview_bounds
mkdir -p "$work/files"
files=$work/files
helper=$work/helper.py

cat >"$helper" <<'PYTHON'
import collections, http.client, http.server, os, re, socket, socketserver, struct, sys
import threading, time, urllib.parse, zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, idat, extra=b"", color=0):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, color, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + idat + chunk(b"IEND", b""))


def zero_rows(width, height):
    # One row of zeros over and over: a huge picture in a small file.
    packer = zlib.compressobj(9)
    row = b"\0" * (width + 1)
    out = [packer.compress(row) for _ in range(height)]
    out.append(packer.flush())
    return b"".join(out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def generate(folder, http_port, udp_port, canary):
    web = f"http://127.0.0.1:{http_port}"
    write(f"{folder}/ihdr_100000.png",
          png(100000, 100000, chunk(b"IDAT", zlib.compress(b"\0" * 64))))
    if not os.path.exists(f"{folder}/real_30000.png"):
        write(f"{folder}/real_30000.png", png(30000, 30000, chunk(b"IDAT", zero_rows(30000, 30000))))
    if not os.path.exists(f"{folder}/apng_500.png"):
        frame = zero_rows(4000, 4000)
        frames, sequence = [], 0
        def control(seq):
            return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, 4000, 4000, 0, 0, 1, 30, 0, 0))
        frames.append(control(sequence) + chunk(b"IDAT", frame))
        sequence += 1
        for _ in range(499):
            frames.append(control(sequence))
            frames.append(chunk(b"fdAT", struct.pack(">I", sequence + 1) + frame))
            sequence += 2
        write(f"{folder}/apng_500.png",
              png(4000, 4000, b"".join(frames), chunk(b"acTL", struct.pack(">II", 500, 0))))
    info = struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 24, 0, 0, 2835, 2835, 0, 0)
    write(f"{folder}/bmp_60000.bmp", b"BM" + struct.pack("<IHHI", 54 + 64, 0, 0, 54) + info + b"\0" * 64)
    # A 100×100 BMP whose info header claims to be 2 GB long.
    info = struct.pack("<IiiHHIIiiII", 0x7FFFFFF0, 100, 100, 1, 24, 0, 0, 2835, 2835, 0, 0)
    write(f"{folder}/bmp_header_2g.bmp", b"BM" + struct.pack("<IHHI", 54 + 64, 0, 0, 54) + info + b"\0" * 64)
    write(f"{folder}/svg_blur.png", (
        '<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000"><defs><filter id="f">'
        '<feGaussianBlur stdDeviation="900"/></filter></defs><g filter="url(#f)"><g filter="url(#f)">'
        '<g filter="url(#f)"><rect width="30000" height="30000"/></g></g></g></svg>').encode())
    write(f"{folder}/hls_master.mov", (
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=32x32\n"
        f"{web}/hls/variant.m3u8\n").encode())
    write(f"{folder}/hls_local.mp4", (
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
        f"#EXTINF:2.0,\nfile://{canary}\n#EXTINF:2.0,\n{web}/hls/segment0.ts\n#EXT-X-ENDLIST\n").encode())
    write(f"{folder}/dash.mp4", (
        '<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
        'mediaPresentationDuration="PT2S" minBufferTime="PT1S" '
        'profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">\n'
        f'<BaseURL>{web}/dash/</BaseURL>\n<Period><AdaptationSet mimeType="video/mp4">'
        '<Representation id="v" bandwidth="100000" width="32" height="32" codecs="avc1.42c00a">'
        '<BaseURL>video.mp4</BaseURL><SegmentBase indexRange="0-100"/></Representation>'
        '</AdaptationSet></Period></MPD>\n').encode())
    write(f"{folder}/ffconcat.mp4", (
        f"ffconcat version 1.0\nfile '{canary}'\nfile '{web}/concat/clip.mp4'\n").encode())
    write(f"{folder}/sdp.mp4", (
        "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=preview\nc=IN IP4 127.0.0.1\nt=0 0\n"
        f"m=video {udp_port} RTP/AVP 96\na=rtpmap:96 H264/90000\n").encode())


class Logged(http.server.BaseHTTPRequestHandler):
    def setup(self):
        super().setup()
        self.server.log.write(f"{time.time():.3f} tcp connect {self.client_address}\n")

    def do_GET(self):
        self.send_response(404)
        self.end_headers()

    def log_message(self, form, *args):
        self.server.log.write(f"{time.time():.3f} http {form % args}\n")


def trap(folder, canary):
    """A loopback HTTP server, a UDP port and a FIFO standing for a local file; each logs what
    reaches it. Prints the ports, then runs until its standard input closes."""
    log = open(f"{folder}/trap.log", "a", buffering=1)
    web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Logged)
    web.log = log
    threading.Thread(target=web.serve_forever, daemon=True).start()
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))

    def listen_udp():
        while True:
            data, sender = udp.recvfrom(65536)
            log.write(f"{time.time():.3f} udp {len(data)} bytes from {sender}\n")

    def watch_canary():
        # Opening a FIFO for writing waits for a reader: whoever opens the file is seen.
        while True:
            with open(canary, "wb"):
                log.write(f"{time.time():.3f} canary opened\n")
            time.sleep(0.05)

    threading.Thread(target=listen_udp, daemon=True).start()
    threading.Thread(target=watch_canary, daemon=True).start()
    print(web.server_address[1], udp.getsockname()[1], flush=True)
    sys.stdin.read()


def socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            match = re.match(r"socket:\[(\d+)\]", target)
            if match:
                inodes.add(match.group(1))
    except OSError:
        pass
    return inodes


def table(pid, name):
    rows = []
    try:
        with open(f"/proc/{pid}/net/{name}") as f:
            next(f)
            for line in f:
                fields = line.split()
                rows.append((fields[1], fields[2], fields[9]))  # local, remote, inode
    except OSError:
        pass
    return rows


def watch(pid, server_port, out):
    server_port = int(server_port)
    """Until killed: notes any UDP socket the server holds and any TCP socket of its own to a
    port other than its listening one (an outgoing connection)."""
    seen = set()
    with open(out, "a", buffering=1) as log:
        while os.path.exists(f"/proc/{pid}"):
            inodes = socket_inodes(pid)
            for name in ("udp", "udp6", "tcp", "tcp6"):
                for local, remote, inode in table(pid, name):
                    if inode not in inodes or inode in seen:
                        continue
                    local_port = int(local.split(":")[1], 16)
                    remote_port = int(remote.split(":")[1], 16)
                    if name.startswith("udp") or (local_port != server_port and remote_port):
                        seen.add(inode)
                        log.write(f"{name} {local} -> {remote}\n")
            time.sleep(0.01)


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def keepalive(base, pid, cycles, *paths):
    """Cycles of 8 keep-alive clients loading the pictures, then clients that leave early."""
    url = urllib.parse.urlsplit(base)
    host, port = url.hostname, url.port
    statuses = collections.Counter()
    quote = lambda p: url.path + urllib.parse.quote(p, safe="")
    for cycle in range(int(cycles)):
        connections = [http.client.HTTPConnection(host, port, timeout=60) for _ in range(8)]
        for i, connection in enumerate(connections):
            for j, path in enumerate(paths):
                # One size new in every cycle, so that some previews are made and not just read.
                size = 96 + (cycle * 8 + i) % 200 if j == 0 else 160
                try:
                    connection.request("GET", f"{quote(path)}?preview={size}x{size}",
                                       headers={"Connection": "keep-alive"})
                    response = connection.getresponse()
                    response.read()
                    statuses[response.status] += 1
                except Exception as error:  # counted, not fatal
                    statuses[type(error).__name__] += 1
        for connection in connections:
            connection.close()
        # Clients that leave: one says nothing, one sends half a request, one asks and goes.
        for request in (b"", f"GET {quote(paths[0])}?preview=".encode(),
                        f"GET {quote(paths[0])}?preview={300 + cycle}x{300 + cycle} HTTP/1.1\r\n"
                        f"Host: {host}\r\nConnection: keep-alive\r\n\r\n".encode()):
            try:
                raw = socket.create_connection((host, port), timeout=10)
                if request:
                    raw.sendall(request)
                raw.close()
            except OSError as error:
                statuses[type(error).__name__] += 1
    print(" ".join(f"{k}:{v}" for k, v in sorted(statuses.items(), key=str)))


def burst(base, pid, count, path):
    """`count` preview requests at once, each on its own connection."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    count = int(count)
    url = urllib.parse.urlsplit(base)
    statuses = collections.Counter()
    lock = threading.Lock()
    gate = threading.Barrier(count)
    target = url.path + urllib.parse.quote(path, safe="")
    peak = [fd_count(pid)]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], fd_count(pid))
            time.sleep(0.005)

    def one(i):
        size = 64 + i % 500
        try:
            gate.wait()
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=300)
            connection.request("GET", f"{target}?preview={size}x{size}")
            response = connection.getresponse()
            response.read()
            key = response.status
            connection.close()
        except Exception as error:
            key = type(error).__name__
        with lock:
            statuses[key] += 1

    threading.stack_size(256 * 1024)
    sampler = threading.Thread(target=sample)
    sampler.start()
    began = time.monotonic()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - began
    done.set()
    sampler.join()
    answers = " ".join(f"{k}:{v}" for k, v in sorted(statuses.items(), key=str))
    print(f"{answers}|{took:.1f}|{peak[0]}")


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
PYTHON

py() { python3 "$helper" "$@"; }
encode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
kib() { awk '/^'"$1"':/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }
alive() { kill -0 "$pid" 2>/dev/null && [ "$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)" != Z ]; }
fds() { ls "/proc/$pid/fd" 2>/dev/null | wc -l; }
close_wait() { ss -tanpH state close-wait 2>/dev/null | grep -c "pid=$pid," || true; }
# The kernel's count of connections dropped because a listening socket's queue was full.
listen_overflows() {
  awk '/^TcpExt:/ { if (!named) { split($0, names); named = 1 } else
    for (i = 2; i <= NF; i++) if (names[i] == "ListenOverflows") print $i }' /proc/net/netstat
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- the trap: a loopback HTTP server, a UDP port and a local file that must not be read ----------
canary=$work/canary.fifo
rm -f "$canary" "$work/trap.log" "$work/sockets.log" "$work/trap.in"
mkfifo "$canary"
touch "$work/trap.log" "$work/sockets.log"
mkfifo "$work/trap.in"
python3 "$helper" trap "$work" "$canary" <"$work/trap.in" >"$work/trap.out" &
trap_pid=$!
exec 8>"$work/trap.in"
while [ ! -s "$work/trap.out" ]; do sleep 0.05; done
read -r http_port udp_port <"$work/trap.out"

echo "making the files (the large ones once, kept in $files)..."
py generate "$files" "$http_port" "$udp_port" "$canary"
ff() { ffmpeg -v error -y -nostdin "$@"; }
[ -s "$files/720p.mp4" ] || ff -f lavfi -i testsrc2=s=1280x720:r=30:d=6 -c:v libx264 -preset fast -pix_fmt yuv420p "$files/720p.mp4"
[ -s "$files/720p_fast.mp4" ] || ff -i "$files/720p.mp4" -c copy -movflags +faststart "$files/720p_fast.mp4"
half() { head -c $(($(stat -c %s "$1") / 2)) "$1" >"$2"; }
half "$files/720p.mp4" "$files/truncated_moov_at_end.mp4"
half "$files/720p_fast.mp4" "$files/truncated_faststart.mp4"
[ -s "$files/camera.jpg" ] || ff -f lavfi -i testsrc2=s=6000x4000 -frames:v 1 -q:v 2 -pix_fmt yuvj420p "$files/camera.jpg"
[ -s "$files/8000.png" ] || {
  if [ -s /tmp/trevane-bench/previews/8000.png ]; then cp /tmp/trevane-bench/previews/8000.png "$files/8000.png"
  else ff -f lavfi -i testsrc2=s=8000x8000 -frames:v 1 "$files/8000.png"; fi
}
[ -s "$files/photo.jpg" ] || ff -f lavfi -i testsrc2=s=1280x720 -frames:v 1 -q:v 3 "$files/photo.jpg"
[ -s "$files/picture.png" ] || ff -f lavfi -i testsrc2=s=640x360 -frames:v 1 "$files/picture.png"
[ -s "$files/clip.mp4" ] || ff -f lavfi -i testsrc2=s=640x360:r=30:d=2 -c:v libx264 -preset fast -pix_fmt yuv420p "$files/clip.mp4"
ff -f lavfi -i "testsrc2=s=1024x768" -frames:v 1 -q:v 3 "$files/new.jpg"
# Pictures whose previews are 2 pixels wide.
[ -s "$files/narrow.mp4" ] || ff -f lavfi -i testsrc2=s=32x1312:r=10 -frames:v 2 -c:v libx264 -pix_fmt yuv420p "$files/narrow.mp4"
[ -s "$files/narrow.webp" ] || ff -f lavfi -i testsrc2=s=32x1312 -frames:v 1 -c:v libwebp "$files/narrow.webp"

# --- the server ---------------------------------------------------------------------------------
# Starts a server with a cache of its own; sets $run, $pid, $base, $port and $idle (VmRSS, KiB).
start() {
  run=$(mktemp -d "$work/run.XXXXXX")
  mkfifo "$run/in"
  XDG_CACHE_HOME="$run/cache" "$server_program" http://localhost <"$run/in" >"$run/out" 2>"$run/err" 8>&- &
  pid=$!
  # A death is told by the table, not by the shell's job notice.
  disown "$pid"
  exec 9>"$run/in"
  while [ ! -s "$run/out" ]; do sleep 0.05; done
  base=$(head -n 1 "$run/out")
  port=$(echo "$base" | sed -E 's|http://127.0.0.1:([0-9]+)/.*|\1|')
  sleep 0.3
  idle=$(kib VmRSS)
}
stop() {
  exec 9>&-
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  rm -rf "$run"
}

# One preview request, watched; sets $status $took $over (peak over idle, KiB) and the trap's news.
ask() { # FILE QUERY [CURL ARGS]
  local file=$1 query=$2
  shift 2
  echo 5 2>/dev/null >"/proc/$pid/clear_refs"
  local http_before udp_before canary_before sockets_before
  http_before=$(grep -c ' tcp connect ' "$work/trap.log")
  udp_before=$(grep -c ' udp ' "$work/trap.log")
  canary_before=$(grep -c 'canary opened' "$work/trap.log")
  sockets_before=$(wc -l <"$work/sockets.log")
  # Not holding the server's standard input open, so that it can be stopped.
  python3 "$helper" watch "$pid" "$port" "$work/sockets.log" 8>&- 9>&- &
  local watcher=$!
  local answer
  answer=$(curl -s -o /dev/null --max-time 120 -w '%{http_code} %{time_total}' "$@" "$base$(encode "$file")${query:+?$query}" || true)
  sleep 0.2 # a late connection or datagram
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  status=${answer% *}
  took=${answer#* }
  [ -n "$status" ] || status=none
  local hwm
  hwm=$(kib VmHWM)
  if [ -n "$hwm" ]; then over=$((hwm - idle)); else over=; fi
  reached_http=$(($(grep -c ' tcp connect ' "$work/trap.log") - http_before))
  reached_udp=$(($(grep -c ' udp ' "$work/trap.log") - udp_before))
  reached_file=$(($(grep -c 'canary opened' "$work/trap.log") - canary_before))
  new_sockets=$(($(wc -l <"$work/sockets.log") - sockets_before))
}

echo
echo "server: $server_program"
echo "checkout: $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null)$(git -C "$(dirname "$0")" diff --quiet HEAD -- ../../src 2>/dev/null || echo ' (+ local changes in src/)'), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "1. Hostile files at preview=192x112 (one server; a fresh one after a death)"
printf '%-26s %6s %9s %12s %9s %5s %6s %8s %6s\n' file status time_s peak_over_MB loopback udp local server_socks alive
start
printf '%-26s %6s %9s %12s\n' "(idle)" "" "" "rss $(mb "$idle")"
for name in ihdr_100000.png real_30000.png apng_500.png bmp_60000.bmp bmp_header_2g.bmp svg_blur.png \
  hls_master.mov hls_local.mp4 dash.mp4 ffconcat.mp4 sdp.mp4 truncated_moov_at_end.mp4 truncated_faststart.mp4; do
  alive || { echo "  (server gone; starting another)"; stop; start; }
  ask "$files/$name" preview=192x112
  if alive; then state=yes; else state=NO; fi
  printf '%-26s %6s %9s %12s %9s %5s %6s %8s %6s\n' "$name" "$status" "$took" "$(mb "${over:-0}")" \
    "$reached_http" "$reached_udp" "$reached_file" "$new_sockets" "$state"
done
stop
if [ -s "$work/sockets.log" ]; then echo "  sockets the server opened:"; sed 's/^/    /' "$work/sockets.log"; fi
if grep -qv '^$' "$work/trap.log"; then echo "  the trap saw:"; sed 's/^/    /' "$work/trap.log"; fi
echo "  (loopback: connections to the HTTP trap; udp: datagrams to the SDP's port; local: opens of"
echo "   the local file the lists name; server_socks: UDP or outgoing TCP sockets seen in the server)"

echo
echo "1b. Narrow pictures (32×1312) at the 20 boxes 192x63..192x101 (odd), whose previews are 2 pixels"
echo "    wide; a fresh server after each death"
printf '%-26s %-26s %12s %7s\n' file answers peak_over_MB deaths
for name in narrow.mp4 narrow.webp; do
  start
  answers=""
  worst=0
  deaths=0
  for height in $(seq 63 2 101); do
    alive || { stop; start; }
    ask "$files/$name" "preview=192x$height"
    answers="$answers $status"
    [ "${over:-0}" -gt "$worst" ] && worst=$over
    alive || deaths=$((deaths + 1))
  done
  printf '%-26s %-26s %12s %7s\n' "$name" "$(echo $answers | tr ' ' '\n' | sort | uniq -c | awk '{ printf "%s%s×%s", sep, $2, $1; sep=" " }')" "$(mb "$worst")" "$deaths"
  stop
done
echo "  (000: no answer, the connection ended)"

echo
echo "2-3. Large stills, cold (fresh server and cache each)"
printf '%-26s %-14s %6s %9s %12s %9s\n' file request status time_s peak_over_MB idle_MB
for item in "camera.jpg preview=120x120" "8000.png preview=192x112"; do
  set -- $item
  start
  ask "$files/$1" "$2"
  printf '%-26s %-14s %6s %9s %12s %9s\n' "$1" "${2#preview=}" "$status" "$took" "$(mb "${over:-0}")" "$(mb "$idle")"
  ask "$files/$1" "$2"
  printf '%-26s %-14s %6s %9s %12s %9s\n' "$1 (cached)" "${2#preview=}" "$status" "$took" "$(mb "${over:-0}")" "$(mb "$idle")"
  stop
done

echo
echo "4. Keep-alive cycles: 100 × (8 clients × 3 pictures, then 3 clients that leave early)"
start
idle_fds=$(fds)
idle_wait=$(close_wait)
began=$(date +%s.%N)
answers=$(py keepalive "$base" "$pid" 100 "$files/photo.jpg" "$files/picture.png" "$files/clip.mp4")
took=$(echo "$(date +%s.%N) - $began" | bc)
sleep 1
after_fds=$(fds)
after_wait=$(close_wait)
sleep 6 # past the grace time of a connection that never sent the token
later_fds=$(fds)
later_wait=$(close_wait)
printf '  answers: %s (in %.1f s)\n' "$answers" "$took"
printf '  %-28s %8s %8s %12s\n' "" idle "+1 s" "+7 s"
printf '  %-28s %8s %8s %12s\n' "open descriptors" "$idle_fds" "$after_fds" "$later_fds"
printf '  %-28s %8s %8s %12s\n' "TCP sockets in CLOSE-WAIT" "$idle_wait" "$after_wait" "$later_wait"
printf '  %-28s %8s %8s %12s\n' "VmRSS MB" "$(mb "$idle")" "" "$(mb "$(kib VmRSS)")"
ask "$files/new.jpg" preview=192x112
echo "  then: a new picture's preview $status in $took s;"
ask "$files/720p.mp4" ""
video_whole=$status
ask "$files/720p.mp4" "" -H 'Range: bytes=1000-1999'
echo "        the whole video $video_whole, a Range of it $status; server alive: $(alive && echo yes || echo NO)"
stop

echo
echo "5. A burst of 1000 previews at once (photo.jpg, 500 sizes), each on its own connection"
start
idle_fds=$(fds)
overflows=$(listen_overflows)
IFS='|' read -r answers took peak_fds < <(py burst "$base" "$pid" 1000 "$files/photo.jpg")
overflows=$(($(listen_overflows) - overflows))
printf '  answers: %s\n  in %s s; descriptors: idle %s, peak %s, after %s; listen queue overflows: %s\n' \
  "$answers" "$took" "$idle_fds" "$peak_fds" "$(fds)" "$overflows"
ask "$files/new.jpg" preview=100x100
echo "  then: a new request $status in $took s; server alive: $(alive && echo yes || echo NO); VmRSS $(mb "$(kib VmRSS)") MB"
stop

exec 8>&-
kill "$trap_pid" 2>/dev/null
wait "$trap_pid" 2>/dev/null
