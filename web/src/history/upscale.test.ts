import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import { historyEntry } from "../test/testEntries";
import type { HistoryEntry } from "../types/history";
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
    const folder = entry.outputDir;
    expect(historyStore.getState().entries[0]!.upscaled).toMatchObject([
      { target: "4k", videoPath: `${folder}/transition_upscaled_topaz_2.mp4` },
      { target: "2k", videoPath: `${folder}/transition_upscaled_topaz.mp4` },
    ]);
  });
});

describe("historyUpscalePath", () => {
  const dir = "/clips/gen_transition_2025-03-14T0931";
  const file = (name: string) => `${dir}/${name}`;
  const version = (name: string) => ({
    model: "balanced",
    videoPath: file(name),
    upscaler: "topaz",
    target: "4k",
  });

  it.each<[string, Partial<HistoryEntry>, string[], string]>([
    ["the first upscale", {}, [], "transition_upscaled_topaz.mp4"],
    [
      "a second one",
      { upscaled: [version("transition_upscaled_topaz.mp4")] },
      [],
      "transition_upscaled_topaz_2.mp4",
    ],
    [
      "one after two versions that share a file, as older pages stored them",
      {
        upscaled: [
          version("transition_upscaled_topaz.mp4"),
          version("transition_upscaled_topaz.mp4"),
        ],
      },
      [],
      "transition_upscaled_topaz_2.mp4",
    ],
    [
      "one beside the run's own upscale and a download under way",
      { upscaled: [version("transition_balanced_upscaled_topaz.mp4")] },
      [file("transition_upscaled_topaz.mp4"), file("transition_upscaled_topaz_2.mp4")],
      "transition_upscaled_topaz_3.mp4",
    ],
    [
      "one whose first name a result uses",
      {
        results: [
          { ...historyEntry().results[0]!, videoPath: file("transition_upscaled_topaz.mp4") },
        ],
      },
      [],
      "transition_upscaled_topaz_2.mp4",
    ],
    [
      "one for an entry without lists",
      { results: undefined, upscaled: undefined } as unknown as Partial<HistoryEntry>,
      [],
      "transition_upscaled_topaz.mp4",
    ],
  ])("names a file of its own for %s", async (_case, overrides, taken, name) => {
    const { historyUpscalePath } = await import("./upscale");
    expect(historyUpscalePath(historyEntry({ outputDir: dir, ...overrides }), taken)).toBe(
      file(name),
    );
  });
});
