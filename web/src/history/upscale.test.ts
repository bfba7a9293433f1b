import { afterEach, describe, expect, it, vi } from "vitest";
import { freshPage } from "../test/freshPage";
import { historyEntry } from "../test/testEntries";
import type { HistoryEntry } from "../types/history";
import type { UpscaleLines } from "./upscale";

async function page(handlers = {}) {
  const bridge = await freshPage({ save_history: () => null, load_history: () => [], ...handlers });
  const { historyStore } = await import("../stores/historyStore");
  const { accountStore } = await import("../stores/accountStore");
  const upscale = await import("./upscale");
  await historyStore.getState().loadEntries();
  return { bridge, historyStore, accountStore, ...upscale };
}

const upscaling = {
  server_submit_upscale: () => ({ status_url: "s", response_url: "r" }),
  server_poll_upscale: () => ({ status: "completed", video_url: "https://cdn.example/u.mp4" }),
  download_video: () => "1.0 MB",
  server_get_credits: () => ({ credits: 3 }),
};

const URL_A = "https://cdn.example/v/1.mp4";

afterEach(() => {
  vi.useRealTimers();
});

describe("upscaleFromHistory", () => {
  it("asks to sign in first and calls nothing without a token", async () => {
    const { bridge, upscaleFromHistory, upscaleLinesOf } = await page();
    const entry = historyEntry();
    await upscaleFromHistory(entry, URL_A, "4k");
    expect(upscaleLinesOf(entry)).toEqual({
      busy: false,
      status: null,
      error: "Not signed in. Go to Settings to sign in.",
    });
    expect(bridge.commandNames()).toEqual(["load_history"]);
  });

  it("moves the entry's status line through submitting, upscaling and downloading", async () => {
    const { accountStore, upscaleFromHistory, upscaleJobs, upscaleLinesOf } = await page(upscaling);
    accountStore.setState({ authToken: "tok" });
    const entry = historyEntry();
    const seen: UpscaleLines[] = [];
    upscaleJobs.subscribe(() => seen.push(upscaleLinesOf(entry)));
    vi.useFakeTimers();
    const done = upscaleFromHistory(entry, URL_A, "4k");
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    const running = { busy: true, error: null, target: "4k" };
    expect(seen).toEqual([
      { ...running, status: "Submitting upscale..." },
      { ...running, status: "Upscaling..." },
      { ...running, status: "Downloading upscaled video..." },
      { busy: false, status: null, error: null },
    ]);
  });

  it("submits once per entry while it runs; other entries upscale beside it", async () => {
    const { bridge, historyStore, accountStore, upscaleFromHistory, upscaleLinesOf } =
      await page(upscaling);
    // no ids, one folder: only the objects tell them apart
    const [a, b] = [0, 1].map(() => historyEntry({ id: undefined } as Partial<HistoryEntry>));
    historyStore.setState({ entries: [a!, b!] });
    accountStore.setState({ authToken: "tok" });
    vi.useFakeTimers();
    const first = upscaleFromHistory(a!, URL_A, "2k");
    const again = upscaleFromHistory(a!, URL_A, "4k");
    const other = upscaleFromHistory(b!, URL_A, "4k");
    expect(upscaleLinesOf(a!)).toMatchObject({ busy: true, target: "2k" });
    expect(upscaleLinesOf(b!)).toMatchObject({ busy: true, target: "4k" });
    await vi.advanceTimersByTimeAsync(5000);
    await Promise.all([first, again, other]);
    expect(bridge.callsOf("server_submit_upscale").map((call) => call.target)).toEqual([
      "2k",
      "4k",
    ]);
    const folder = a!.outputDir;
    const [shownA, shownB] = historyStore.getState().entries;
    expect(shownA!.upscaled).toMatchObject([
      { target: "2k", videoPath: `${folder}/transition_upscaled_topaz.mp4` },
    ]);
    expect(shownB!.upscaled).toMatchObject([
      { target: "4k", videoPath: `${folder}/transition_upscaled_topaz_2.mp4` },
    ]);
  });

  it("shows a failure on its own entry only", async () => {
    const { historyStore, accountStore, upscaleFromHistory, upscaleLinesOf, clearUpscaleLines } =
      await page({ ...upscaling, server_poll_upscale: () => ({ status: "failed" }) });
    const [a, b] = [historyEntry({ id: "same" }), historyEntry({ id: "same" })];
    historyStore.setState({ entries: [a, b] });
    accountStore.setState({ authToken: "tok" });
    vi.useFakeTimers();
    const done = upscaleFromHistory(a, URL_A, "4k");
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    const failed = { busy: false, status: null, error: "Error: Upscale failed on server" };
    expect(upscaleLinesOf(a)).toEqual(failed);
    expect(upscaleLinesOf(b)).toEqual({ busy: false, status: null, error: null });
    // the entry as it is now names the same upscale
    historyStore.getState().updateEntry(a, { prompt: "later" });
    expect(upscaleLinesOf(historyStore.getState().entries[0]!)).toEqual(failed);
    clearUpscaleLines(a);
    expect(upscaleLinesOf(a).error).toBeNull();
  });

  it.each<[string, unknown]>([
    ["no folder", undefined],
    ["a folder that is not text", 5],
    ["an empty folder", ""],
    ["a relative folder", "gen_transition_2025-03-14T0931"],
    ["the text undefined", "undefined"],
  ])("writes nothing for an entry with %s", async (_case, outputDir) => {
    const { bridge, accountStore, upscaleFromHistory, upscaleLinesOf } = await page(upscaling);
    accountStore.setState({ authToken: "tok" });
    const entry = historyEntry({ outputDir } as Partial<HistoryEntry>);
    await upscaleFromHistory(entry, URL_A, "4k");
    expect(upscaleLinesOf(entry).error).toBe("This entry has no folder to save an upscale in.");
    expect(bridge.commandNames()).toEqual(["load_history"]);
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

  it.each<[unknown, string | null]>([
    ["C:\\Users\\ana\\gen", "C:\\Users\\ana\\gen/transition_upscaled_topaz.mp4"],
    ["\\\\nas\\clips", "\\\\nas\\clips/transition_upscaled_topaz.mp4"],
    [undefined, null],
    [null, null],
    [["/clips"], null],
    ["", null],
    ["clips/gen", null],
    ["./gen", null],
    ["undefined", null],
  ])("writes inside the folder %j only: %j", async (outputDir, path) => {
    const { historyUpscalePath } = await import("./upscale");
    expect(historyUpscalePath(historyEntry({ outputDir } as Partial<HistoryEntry>))).toBe(path);
  });
});
