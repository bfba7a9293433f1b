// Probe page for the window tests: it is started with a link
// trevane://probe/start?port=P&file=F&video=V, runs its checks through the bridge and posts each
// outcome to the test's server on 127.0.0.1:P. Every later deep-link delivery is posted as well.
// With dialog=1 it then picks a file in the file dialog, which opens in the folder D of folder=D.
const bridge = window.__TREVANE__;
let port = null;

const post = (name, outcome) =>
  fetch(`http://127.0.0.1:${port}/report`, {
    method: "POST",
    body: JSON.stringify({ name, ...outcome }),
  });

const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (reason) => ({
      ok: false,
      error: reason instanceof Error ? reason.message : String(reason),
      isError: reason instanceof Error,
    }),
  );

const playVideo = (src) =>
  new Promise((resolve, reject) => {
    const video = document.getElementById("video");
    const timer = setTimeout(() => reject(new Error("video did not load")), 20000);
    video.addEventListener("loadeddata", () => {
      clearTimeout(timer);
      resolve({ width: video.videoWidth, height: video.videoHeight });
    });
    video.addEventListener("error", () => {
      clearTimeout(timer);
      reject(new Error(`video error ${video.error && video.error.code}`));
    });
    video.src = src;
  });

async function runChecks(params) {
  const file = params.get("file");
  const checks = {
    bridge: Promise.resolve(
      ["invoke", "listen", "convertFileSrc"].map((k) => typeof bridge[k]).join(","),
    ),
    load_history: bridge.invoke("load_history"),
    unknown: bridge.invoke("x", {}),
    bad_args: bridge.invoke("open_folder", { path: 5 }),
    refused_setter: bridge.invoke("plugin:window|set_title", { title: "x" }),
    refused_two_step_update: bridge.invoke("plugin:updater|download", {}),
    bad_dialog_options: bridge.invoke("plugin:dialog|open", { options: { multiple: "yes" } }),
    install_without_check: bridge.invoke("plugin:updater|download_and_install"),
    version: bridge.invoke("plugin:app|version"),
    name: bridge.invoke("plugin:app|name"),
    scale: bridge.invoke("plugin:window|scale_factor"),
    read_outside_scope: bridge.invoke("plugin:fs|read_file", { path: file }),
    open_file_url: bridge.invoke("plugin:opener|open_url", { url: "file:///etc/hostname" }),
    file_url: Promise.resolve(bridge.convertFileSrc(file)),
    fetch_file: fetch(bridge.convertFileSrc(file)).then((r) => r.text()),
    local_storage: Promise.resolve().then(() => {
      localStorage.setItem("probe", "kept");
      return localStorage.getItem("probe");
    }),
  };
  for (const [name, promise] of Object.entries(checks)) await post(name, await settle(promise));
  if (params.get("video")) {
    await post("video", await settle(playVideo(bridge.convertFileSrc(params.get("video")))));
  }
  await post("done", { ok: true });
  if (params.get("dialog")) {
    const picked = await settle(
      bridge.invoke("plugin:dialog|open", {
        options: {
          multiple: false,
          directory: false,
          defaultPath: params.get("folder") || undefined,
          filters: [
            {
              name: "Media",
              extensions: ["jpg", "jpeg", "png", "bmp", "tiff", "tif", "webp", "mp4", "mov", "avi", "mkv", "webm"],
            },
          ],
        },
      }),
    );
    await post("dialog", picked);
    if (picked.ok && picked.value) {
      await post("dialog_read", await settle(bridge.invoke("plugin:fs|read_file", { path: picked.value })));
    }
  }
  if (params.get("restart")) {
    // The restarted page reports under the same port (local storage outlives the process).
    localStorage.setItem("restart-port", port);
    await post("restarting", await settle(bridge.invoke("plugin:process|restart")));
  }
  if (params.get("hang")) {
    // A command that never gets its reply while the window is closed.
    bridge.invoke("download_video", {
      url: `http://127.0.0.1:${port}/hang`,
      outputPath: params.get("hang"),
    });
    await post("hang_started", { ok: true });
  }
}

// Files dropped on the window: each event, and whether the dropped file can then be read.
bridge.listen("trevane://drag-drop", async (event) => {
  if (port === null) return;
  await post(`drag_${event.type}`, { ok: true, value: event });
  if (event.type === "drop") {
    await post("drop_read", await settle(bridge.invoke("plugin:fs|read_file", { path: event.paths[0] })));
  }
});

const restartPort = localStorage.getItem("restart-port");
if (restartPort) {
  localStorage.removeItem("restart-port");
  port = restartPort;
  settle(bridge.invoke("plugin:deep-link|get_current")).then((links) => post("restarted", links));
}

const startOf = (urls) =>
  urls
    .map((u) => new URL(u.replace(/^trevane:\/\//, "https://")))
    .find((u) => u.pathname === "/start");

const onDeepLink = async (urls) => {
  const start = startOf(urls);
  if (start && port === null) {
    port = start.searchParams.get("port");
    await runChecks(start.searchParams);
  } else if (port !== null) {
    await post("deep_link", { ok: true, value: urls });
  }
};

// A start link with "late=1" (read without subscribing) makes the page subscribe only once the
// test answers GET /go, so that links can arrive while nobody listens; each delivery is then
// posted in the order it came, under deep_link_0, deep_link_1, ...
settle(bridge.invoke("plugin:deep-link|get_current")).then(async (current) => {
  const start = !restartPort && current.ok && current.value ? startOf(current.value) : null;
  if (!start || start.searchParams.get("late") !== "1") {
    bridge.listen("deep-link://new-url", onDeepLink);
    return;
  }
  port = start.searchParams.get("port");
  await post("waiting", { ok: true });
  await fetch(`http://127.0.0.1:${port}/go`);
  let count = 0;
  bridge.listen("deep-link://new-url", (urls) =>
    post(`deep_link_${count++}`, { ok: true, value: urls }),
  );
});
