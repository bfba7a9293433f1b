// Benchmark page. In the application it times the bridge's round trips, plays a 5 s video at the
// window's size and posts the figures to the benchmark's server; the server's port and the
// video's path come with the start link.
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The clock is coarse, so calls are timed in sequential batches: the median batch's time per call.
async function roundTrips(bridge, cmd, batches, perBatch = 50) {
  const times = [];
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < perBatch; i++)
      await bridge.invoke(cmd).catch(() => null);
    times.push((performance.now() - t) / perBatch);
  }
  return median(times);
}

// Plays the video over the whole window; the playback quality once it has ended.
function play(bridge, path) {
  const video = document.createElement("video");
  video.muted = true;
  video.style.cssText =
    "position:fixed;inset:0;width:100vw;height:100vh;background:#000";
  document.body.append(video);
  return new Promise((resolve) => {
    // Frames actually presented, where the playback counters stay at zero (GStreamer sinks).
    let started = 0;
    let presented = 0;
    const count = () => {
      presented++;
      video.requestVideoFrameCallback?.(count);
    };
    video.requestVideoFrameCallback?.(count);
    video.onplaying = () => (started = performance.now());
    video.onended = () => {
      const q = video.getVideoPlaybackQuality();
      resolve({
        dropped: q.droppedVideoFrames,
        total: q.totalVideoFrames,
        presented,
        seconds: Math.round(performance.now() - started) / 1000,
      });
    };
    video.onerror = () =>
      resolve({ error: video.error?.message ?? "cannot play" });
    video.src = bridge.convertFileSrc(path);
    video.play().catch(() => undefined);
  });
}

async function report(port, video) {
  const bridge = window.__TREVANE__;
  const result = {
    pluginRoundTrip: await roundTrips(bridge, "plugin:app|name", 20),
    commandRoundTrip: await roundTrips(bridge, "load_history", 10),
  };
  if (video) result.playback = await play(bridge, video);
  await fetch(`http://127.0.0.1:${port}/report`, {
    method: "POST",
    body: JSON.stringify(result),
  });
}

window.__TREVANE__.listen("deep-link://new-url", (urls) => {
  const url = new URL(urls[0].replace(/^trevane:\/\//, "https://"));
  report(url.searchParams.get("port"), url.searchParams.get("video"));
});
