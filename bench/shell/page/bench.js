// Benchmark page. It notes when it first painted (epoch milliseconds) and posts that, and in the
// application the bridge's round-trip times, to the benchmark's server. The server's port comes
// from the page's query (plain web view) or from the start link (application).
let painted = null;
const origin = performance.timeOrigin;
try {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      if (entry.name === "first-contentful-paint" && painted === null)
        painted = origin + entry.startTime;
  }).observe({ type: "paint", buffered: true });
} catch {}
const frame = new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(() => resolve(origin + performance.now()))),
);

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The clock is coarse, so calls are timed in sequential batches: the median batch's time per call.
async function roundTrips(bridge, cmd, batches, perBatch = 50) {
  const times = [];
  for (let b = 0; b < batches; b++) {
    const t = performance.now();
    for (let i = 0; i < perBatch; i++) await bridge.invoke(cmd).catch(() => null);
    times.push((performance.now() - t) / perBatch);
  }
  return median(times);
}

async function report(port) {
  const frameAt = await frame;
  const result = { firstPaint: painted ?? frameAt, frame: frameAt, fcp: painted };
  const bridge = window.__TREVANE__;
  if (bridge) {
    result.pluginRoundTrip = await roundTrips(bridge, "plugin:app|name", 20);
    result.commandRoundTrip = await roundTrips(bridge, "load_history", 10);
  }
  await fetch(`http://127.0.0.1:${port}/report`, { method: "POST", body: JSON.stringify(result) });
}

const queryPort = new URLSearchParams(location.search).get("port");
if (queryPort) {
  report(queryPort);
} else if (window.__TREVANE__) {
  window.__TREVANE__.listen("deep-link://new-url", (urls) => {
    const url = new URL(urls[0].replace(/^trevane:\/\//, "https://"));
    report(url.searchParams.get("port"));
  });
}
