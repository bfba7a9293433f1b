import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import { historyEntry } from "../test/testEntries";
import type { UpscaleLines } from "./upscale";

async function page(handlers = {}) {
  const bridge = await freshPage({ save_history: () => null, load_history: () => [], ...handlers });
  const { historyStore } = await import("../stores/historyStore");
  const { accountStore } = await import("../stores/accountStore");
  const { upscaleFromHistory } = await import("./upscale");
  await historyStore.getState().loadEntries();
  return { bridge, historyStore, accountStore, upscaleFromHistory };
}

function recorder() {
  const seen: Partial<UpscaleLines>[] = [];
  return { seen, report: (patch: Partial<UpscaleLines>) => seen.push(patch) };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("upscaleFromHistory", () => {
  it("asks to sign in first and calls nothing without a token", async () => {
    const { bridge, upscaleFromHistory } = await page();
    const { seen, report } = recorder();
    await upscaleFromHistory(historyEntry(), "https://cdn.example/v/1.mp4", "4k", report);
    expect(seen).toEqual([{ error: "Not signed in. Go to Settings to sign in." }]);
    expect(bridge.commandNames()).toEqual(["load_history"]);
  });

  it("moves its status line through submitting, upscaling and downloading", async () => {
    const { accountStore, upscaleFromHistory } = await page({
      server_submit_upscale: () => ({ status_url: "s", response_url: "r" }),
      server_poll_upscale: () => ({ status: "completed", video_url: "https://cdn.example/u.mp4" }),
      download_video: () => "1.0 MB",
      server_get_credits: () => ({ credits: 3 }),
    });
    accountStore.setState({ authToken: "tok" });
    vi.useFakeTimers();
    const { seen, report } = recorder();
    const done = upscaleFromHistory(historyEntry(), "https://cdn.example/v/1.mp4", "4k", report);
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(seen).toEqual([
      { busy: true, status: "Submitting upscale...", error: null },
      { status: "Upscaling..." },
      { status: "Downloading upscaled video..." },
      { status: null },
      { busy: false },
    ]);
  });

  it("keeps a version that another upscale of the entry added meanwhile", async () => {
    const firstDownload = deferred();
    let downloads = 0;
    const { historyStore, accountStore, upscaleFromHistory } = await page({
      server_submit_upscale: () => ({ status_url: "s", response_url: "r" }),
      server_poll_upscale: () => ({ status: "completed", video_url: "https://cdn.example/u.mp4" }),
      download_video: () => (++downloads === 1 ? firstDownload.promise : "1.0 MB"),
      server_get_credits: () => ({ credits: 3 }),
    });
    const entry = historyEntry();
    historyStore.setState({ entries: [entry] });
    accountStore.setState({ authToken: "tok" });
    vi.useFakeTimers();
    const first = upscaleFromHistory(entry, "https://cdn.example/v/1.mp4", "2k", () => undefined);
    const second = upscaleFromHistory(entry, "https://cdn.example/v/1.mp4", "4k", () => undefined);
    await vi.advanceTimersByTimeAsync(5000);
    await second;
    firstDownload.resolve("1.0 MB");
    await first;
    expect(historyStore.getState().entries[0]!.upscaled.map((v) => v.target)).toEqual(["4k", "2k"]);
  });
});
