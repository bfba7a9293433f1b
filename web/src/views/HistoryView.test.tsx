import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { historyEntry } from "../test/testEntries";
import { deferred, runUntilDownload, type CommandHandler } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import type { HistoryEntry } from "../types/history";

// The first import transforms the view and its icons; keep that out of the first test's time.
beforeAll(async () => {
  await import("./HistoryView");
}, 30_000);

const fileUrl = (path: string) => `http://127.0.0.1:9/file?path=${encodeURIComponent(path)}`;

async function showHistory(
  entries: HistoryEntry[],
  handlers: Record<string, CommandHandler> = {},
  { authToken = "tok-1" as string | null, selected = null as HistoryEntry | null } = {},
) {
  const saved: HistoryEntry[][] = [];
  const bridge = await freshPage({
    load_history: () => entries,
    save_history: ({ entries: list }) => {
      saved.push(list as HistoryEntry[]);
      return null;
    },
    open_folder: () => null,
    server_get_credits: () => ({ credits: 9 }),
    ...handlers,
  });
  const { historyStore } = await import("../stores/historyStore");
  const { accountStore } = await import("../stores/accountStore");
  const { navigationStore } = await import("../stores/navigationStore");
  await historyStore.getState().loadEntries();
  historyStore.setState({ selectedEntry: selected });
  accountStore.setState({ authToken, credits: 10 });
  navigationStore.setState({ view: "history" });
  const { HistoryView } = await import("./HistoryView");
  const view = render(<HistoryView />);
  return { bridge, saved, historyStore, accountStore, navigationStore, HistoryView, ...view };
}

const rows = () =>
  within(screen.getByRole("list", { name: "Past generations" })).getAllByRole("listitem");

afterEach(() => {
  vi.useRealTimers();
});

describe("history list", () => {
  it("says so when there are no generations", async () => {
    await showHistory([]);
    expect(screen.getByRole("heading", { name: "History" })).toBeInTheDocument();
    expect(screen.getByText("No generations yet")).toBeInTheDocument();
    expect(screen.getByText("Your generation history will appear here")).toBeInTheDocument();
  });

  const kept = "/home/ana/.config/com.holmquarry.trevane/history.unreadable-20250314T093107Z.json";

  it.each([
    [
      "a file the back end could not parse",
      () => {
        throw new Error("Failed to parse history: expected value at line 1 column 1");
      },
      "Failed to parse history: expected value at line 1 column 1",
      0,
    ],
    [
      "a value that is not a list of entries",
      () => ({ entries: [historyEntry()] }),
      "Failed to read history: the file does not hold a list of entries",
      0,
    ],
    [
      "a list holding something besides entries",
      () => [historyEntry({ id: "carried" }), "note"],
      "Failed to read history: the file does not hold a list of entries",
      1,
    ],
  ])(
    "says History could not be read for %s, names the kept file and lists what there is",
    async (_l, load, reason, carried) => {
      const { historyStore, saved } = await showHistory([], {
        load_history: load,
        keep_history_aside: () => kept,
      });
      const notice = screen.getByRole("alert");
      expect(notice).toHaveTextContent("History could not be read");
      expect(notice).toHaveTextContent(
        `The history file was kept unchanged as ${kept}. New generations are saved to a fresh history.`,
      );
      expect(notice).toHaveTextContent(reason);
      expect(screen.queryByText("No generations yet")).toBeNull();
      if (carried) expect(rows()).toHaveLength(carried);

      await act(async () => historyStore.getState().addEntry(historyEntry({ id: "made-now" })));
      expect(rows()).toHaveLength(carried + 1);
      expect(screen.getByRole("alert")).toBeInTheDocument();
      expect(saved.at(-1)).toHaveLength(carried + 1);
    },
  );

  it("says new generations are not saved while the file can be neither read nor moved", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { historyStore, saved } = await showHistory([], {
      load_history: () => {
        throw new Error("Failed to read history: not a regular file");
      },
      keep_history_aside: () => null,
    });
    const notice = screen.getByRole("alert");
    expect(notice).toHaveTextContent(
      "Earlier generations are not shown, and new ones are not saved until the history file can be read",
    );
    expect(notice).toHaveTextContent("Failed to read history: not a regular file");
    await act(async () => historyStore.getState().addEntry(historyEntry({ id: "made-now" })));
    expect(rows()).toHaveLength(1);
    expect(saved).toEqual([]);
  });

  it.each<[string, Partial<HistoryEntry>, string]>([
    ["one result, no prompt", {}, "BALANCED · 1 result"],
    [
      "two results and a prompt",
      {
        models: ["kling-o3", "cinematic-pro"],
        prompt: "slow pan",
        results: [historyEntry().results[0]!, historyEntry().results[0]!],
      },
      'KLING-O3, CINEMATIC-PRO · 2 results — "slow pan"',
    ],
    ["no results", { results: [] }, "BALANCED · 0 results"],
    [
      "lists missing from an old file",
      { models: undefined, results: undefined, upscaled: undefined } as unknown as HistoryEntry,
      "0 results",
    ],
    ["no models", { models: [], prompt: "pan" }, '1 result — "pan"'],
  ])("describes an entry with %s", async (_case, overrides, summary) => {
    const entry = historyEntry(overrides);
    await showHistory([entry]);
    const [row] = rows();
    expect(row).toHaveTextContent(new Date(entry.timestamp).toLocaleString());
    expect(within(row!).getByText(summary, { normalizer: (t) => t })).toBeInTheDocument();
  });

  it("shows a frame of the first result's video, else an image clip A, else a clock", async () => {
    const withVideo = historyEntry({ id: "v", clipA: "/clips/still.jpg" });
    const withImage = historyEntry({ id: "i", clipA: "/clips/still.PNG", results: [] });
    const bare = historyEntry({ id: "n", clipA: "/clips/a.mov", results: [] });
    await showHistory([withVideo, withImage, bare]);
    const [first, second, third] = screen.getAllByTestId("entry-thumbnail");
    const picture = (thumbnail: HTMLElement) => thumbnail.querySelector("img");

    // small pictures the file server makes, never the files themselves
    expect(picture(first!)).toHaveAttribute(
      "src",
      `${fileUrl(withVideo.results[0]!.videoPath)}&preview=96x56&at=0.1`,
    );
    expect(picture(second!)).toHaveAttribute("src", `${fileUrl("/clips/still.PNG")}&preview=96x56`);
    expect(document.querySelector("video")).toBeNull();
    expect(picture(third!)).toBeNull();
    expect(third!.querySelector("svg")).not.toBeNull();

    // a video that is gone since gives way to its image clip A, and that to the clock
    fireEvent.error(picture(first!)!);
    expect(picture(first!)).toHaveAttribute("src", `${fileUrl("/clips/still.jpg")}&preview=96x56`);
    fireEvent.error(picture(first!)!);
    expect(picture(first!)).toBeNull();
    expect(first!.querySelector("svg")).not.toBeNull();
    fireEvent.error(picture(second!)!);
    expect(picture(second!)).toBeNull();
    expect(second!.querySelector("svg")).not.toBeNull();
  });

  it("tells the position of each row in the whole list", async () => {
    await showHistory([historyEntry({ id: "a" }), historyEntry({ id: "b" })]);
    expect(
      rows().map((row) => [row.getAttribute("aria-posinset"), row.getAttribute("aria-setsize")]),
    ).toEqual([
      ["1", "2"],
      ["2", "2"],
    ]);
  });

  it("deletes a row at once, without selecting it, and saves the rest", async () => {
    const keep = historyEntry({ id: "keep" });
    const drop = historyEntry({ id: "drop", prompt: "gone" });
    const { saved, historyStore, bridge } = await showHistory([drop, keep]);
    await userEvent.click(within(rows()[0]!).getByRole("button", { name: /^Delete/ }));
    expect(historyStore.getState().entries.map((e) => e.id)).toEqual(["keep"]);
    expect(historyStore.getState().selectedEntry).toBeNull();
    expect(saved.at(-1)!.map((e) => e.id)).toEqual(["keep"]);
    expect(rows()).toHaveLength(1);
    // nothing on disk is touched beyond the list itself
    expect(
      bridge.commandNames().filter((c) => c !== "load_history" && c !== "save_history"),
    ).toEqual([]);
  });

  it("opens an entry's detail on a click of its row", async () => {
    const entry = historyEntry({ prompt: "slow pan" });
    const { historyStore } = await showHistory([entry]);
    await userEvent.click(screen.getByText('BALANCED · 1 result — "slow pan"'));
    expect(historyStore.getState().selectedEntry).toEqual(entry);
    expect(screen.getByRole("button", { name: "← Back to History" })).toBeInTheDocument();
  });
});

describe("an entry missing fields or holding odd ones", () => {
  // Read as a hand-edited or damaged history.json might hold them.
  const odd = {
    id: "odd",
    timestamp: { at: 1 },
    models: [null, "fast", 3],
    prompt: 7,
    duration: null,
    outputDir: null,
    results: [null, { videoPath: "/o/transition_fast.mp4", model: 5, elapsedSeconds: "x" }],
    upscaled: [{ videoPath: "/o/transition_upscaled_topaz.mp4" }, "note"],
  };
  const emptyWords = /undefined|NaN|null|\[object/;

  /** Every button's accessible name: none empty, none ending in a blank. */
  const buttonNames = () =>
    screen
      .getAllByRole("button")
      .map((button) => button.getAttribute("aria-label") ?? button.textContent ?? "");

  it.each<[string, object, string, string, number]>([
    ["nothing at all", {}, "0 results", "Prompt: (default)", 0],
    // only the result that names a file is counted
    ["odd values", odd, "FAST · 1 result", "Models: FAST · Prompt: (default)", 2],
    ...["NaN", "null"].map((timestamp): [string, object, string, string, number] => [
      `the time text ${timestamp}, negative and huge values`,
      {
        timestamp,
        duration: "-3",
        results: [{ videoPath: "/o/a.mp4", elapsedSeconds: 1e300, sizeMb: -5 }, { model: "x" }],
      },
      "1 result",
      "Prompt: (default)",
      1,
    ]),
  ])("shows only what an entry with %s has", async (_case, stored, summary, facts, cards) => {
    const entry = stored as HistoryEntry;
    const { historyStore, saved } = await showHistory([entry, historyEntry({ id: "plain" })]);
    const [row] = rows();
    expect(within(row!).getByText("Unknown date")).toBeInTheDocument();
    expect(within(row!).getByText(summary, { normalizer: (t) => t })).toBeInTheDocument();
    expect(within(row!).getByRole("button", { name: "Delete Unknown date" })).toBeInTheDocument();
    expect(row!.textContent).not.toMatch(emptyWords);

    await userEvent.click(within(row!).getByText(summary, { normalizer: (t) => t }));
    expect(screen.getByRole("heading", { name: "Unknown date" })).toBeInTheDocument();
    expect(screen.getByText(facts, { normalizer: (t) => t })).toBeInTheDocument();
    expect(screen.queryAllByRole("button", { name: "Play" })).toHaveLength(cards);
    // no folder to open
    expect(screen.queryByRole("button", { name: "Open" })).toBeNull();
    expect(document.body.textContent).not.toMatch(emptyWords);
    for (const name of buttonNames()) expect(name).toMatch(/\S$/);

    // kept as it is: a change elsewhere saves it unchanged
    await userEvent.click(screen.getByRole("button", { name: "← Back to History" }));
    await act(async () => historyStore.getState().removeEntry(historyStore.getState().entries[1]!));
    expect(saved.at(-1)).toEqual([stored]);
  });
});

describe("history detail", () => {
  it("heads the detail with the time and facts, one result in one column", async () => {
    const entry = historyEntry();
    await showHistory([entry], {}, { selected: entry });
    expect(
      screen.getByRole("heading", { name: new Date(entry.timestamp).toLocaleString() }),
    ).toBeInTheDocument();
    expect(
      screen.getByText("Models: BALANCED · Duration: 5s · Prompt: (default)"),
    ).toBeInTheDocument();
    expect(screen.getByTestId("history-results")).toHaveClass("grid-cols-1");
    expect(screen.getByText("61s")).toBeInTheDocument();
    expect(screen.getByText("12.3 MB")).toBeInTheDocument();
    expect(screen.queryByText("Upscaled Versions")).toBeNull();
  });

  it.each<[string, Partial<HistoryEntry>, string]>([
    ["no models", { models: [] }, "Duration: 5s · Prompt: (default)"],
    [
      "no model list at all",
      { models: undefined } as unknown as HistoryEntry,
      "Duration: 5s · Prompt: (default)",
    ],
  ])("leaves the models out of the facts of an entry with %s", async (_case, overrides, facts) => {
    const entry = historyEntry(overrides);
    await showHistory([entry], {}, { selected: entry });
    expect(screen.getByText(facts, { normalizer: (t) => t })).toBeInTheDocument();
  });

  it("lays two results out in two columns and lists the upscaled versions", async () => {
    const [result] = historyEntry().results;
    const entry = historyEntry({
      models: ["fast", "balanced"],
      prompt: "slow pan",
      duration: "10",
      results: [result!, { ...result!, model: "fast", videoPath: "/o/transition_fast.mp4" }],
      upscaled: [
        {
          model: "balanced",
          videoPath: "/o/transition_upscaled_topaz.mp4",
          upscaler: "topaz",
          target: "4k",
        },
      ],
    });
    const { bridge } = await showHistory([entry], {}, { selected: entry });
    expect(
      screen.getByText("Models: FAST, BALANCED · Duration: 10s · Prompt: slow pan"),
    ).toBeInTheDocument();
    expect(screen.getByTestId("history-results")).toHaveClass("grid-cols-2");
    const versions = within(screen.getByRole("region", { name: "Upscaled Versions" }));
    expect(versions.getByText("BALANCED (4K TOPAZ)")).toBeInTheDocument();
    expect(versions.queryByText(/MB$/)).toBeNull();

    await userEvent.click(versions.getByRole("button", { name: "Open" }));
    expect(bridge.callsOf("open_folder")).toEqual([{ path: entry.outputDir }]);
  });

  it.each<[string, Partial<HistoryEntry>, string | null, boolean]>([
    [
      "an old entry without a remote URL",
      { results: [{ ...historyEntry().results[0]!, videoUrl: undefined }] },
      "tok",
      true,
    ],
    ["an entry without results", { results: [] }, "tok", true],
    ["a signed-out user", {}, null, false],
  ])("disables the upscale for %s", async (_case, overrides, authToken, note) => {
    const entry = historyEntry(overrides);
    await showHistory([entry], {}, { selected: entry, authToken });
    expect(screen.getByRole("button", { name: "Upscale (1 credit)" })).toBeDisabled();
    const noteText =
      "Remote URL not available for older entries. Regenerate first to enable upscaling.";
    if (note) expect(screen.getByText(noteText)).toBeInTheDocument();
    else expect(screen.queryByText(noteText)).toBeNull();
  });

  it("refills the form from the entry on Regenerate", async () => {
    const entry = historyEntry({ models: ["kling-o3"], prompt: "slow pan" });
    const { navigationStore } = await showHistory([entry], {}, { selected: entry });
    await userEvent.click(screen.getByRole("button", { name: "Regenerate" }));
    const { generateStore } = await import("../stores/generateStore");
    expect(generateStore.getState()).toMatchObject({
      model: "balanced",
      prompt: "slow pan",
      clipA: entry.clipA,
    });
    expect(navigationStore.getState().view).toBe("generate");
  });
});

describe("regenerate during a run", () => {
  it("is disabled with its reason until the run ends, which then finishes as usual", async () => {
    const download = deferred<string>();
    const entry = historyEntry({ prompt: "slow pan" });
    await showHistory(
      [entry],
      {
        ...runUntilDownload(() => download.promise),
      },
      { selected: entry },
    );
    const { generateStore } = await import("../stores/generateStore");
    const { runGeneration } = await import("../generation/runGeneration");
    generateStore.setState({ clipA: "/c/a.mp4", clipB: "/c/b.mp4", prompt: "running" });
    let run!: Promise<void>;
    await act(async () => {
      run = runGeneration();
    });
    expect(generateStore.getState().step).toBe("downloading");

    const regenerate = screen.getByRole("button", { name: "Regenerate" });
    expect(regenerate).toBeDisabled();
    expect(regenerate).toHaveAccessibleDescription("Available when the current generation ends");
    await userEvent.click(regenerate);
    expect(generateStore.getState()).toMatchObject({ step: "downloading", prompt: "running" });

    await act(async () => {
      download.resolve("2.0 MB");
      await run;
    });
    expect(generateStore.getState()).toMatchObject({ step: "complete", prompt: "running" });
    expect(generateStore.getState().sessionResults).toHaveLength(1);
    expect(regenerate).toBeEnabled();
    expect(screen.queryByText("Available when the current generation ends")).toBeNull();
  });
});

describe("upscale from the detail", () => {
  const submission = {
    status_url: "https://queue.example/r/1/status",
    response_url: "https://queue.example/r/1",
  };

  async function upscaleEntry(
    entry: HistoryEntry,
    pollReplies: unknown[],
    extra: Record<string, CommandHandler> = {},
  ) {
    vi.useFakeTimers();
    const replies = [...pollReplies];
    const shown = await showHistory(
      [entry],
      {
        server_submit_upscale: () => submission,
        server_poll_upscale: () => replies.shift() ?? { status: "IN_PROGRESS" },
        download_video: () => "48.0 MB",
        ...extra,
      },
      { selected: entry },
    );
    return shown;
  }

  const upscaleButton = () => screen.getByRole("button", { name: /Upscal/ });

  it("submits, polls every 5 s, downloads and appends the version", async () => {
    const entry = historyEntry();
    const { bridge, historyStore, saved } = await upscaleEntry(entry, [
      { status: "IN_QUEUE" },
      { status: "completed", video_url: "https://cdn.example/up/1.mp4" },
    ]);
    fireEvent.change(screen.getByLabelText("Target"), { target: { value: "2k" } });
    fireEvent.click(upscaleButton());
    expect(upscaleButton()).toHaveTextContent("Upscaling...");
    expect(upscaleButton()).toBeDisabled();
    expect(screen.getByLabelText("Target")).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("server_submit_upscale")).toEqual([
      {
        authToken: "tok-1",
        videoUrl: "https://cdn.example/v/1.mp4",
        upscaler: "topaz",
        target: "2k",
      },
    ]);
    expect(screen.getByRole("status")).toHaveTextContent("Upscaling...");

    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(bridge.callsOf("server_poll_upscale")).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsOf("server_poll_upscale")).toEqual([
      {
        authToken: "tok-1",
        statusUrl: submission.status_url,
        responseUrl: submission.response_url,
      },
    ]);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(bridge.callsOf("server_poll_upscale")).toHaveLength(2);

    expect(bridge.callsOf("download_video")).toEqual([
      {
        url: "https://cdn.example/up/1.mp4",
        outputPath: `${entry.outputDir}/transition_upscaled_topaz.mp4`,
      },
    ]);
    const version = {
      model: "balanced",
      videoPath: `${entry.outputDir}/transition_upscaled_topaz.mp4`,
      upscaler: "topaz",
      target: "2k",
    };
    expect(historyStore.getState().entries[0]!.upscaled).toEqual([version]);
    expect(saved.at(-1)![0]!.upscaled).toEqual([version]);
    expect(bridge.callsOf("server_get_credits")).toEqual([{ authToken: "tok-1" }]);
    expect(screen.getByText("BALANCED (2K TOPAZ)")).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(upscaleButton()).toHaveTextContent("Upscale (1 credit)");
    expect(upscaleButton()).toBeEnabled();
  });

  it("a second upscale appends a second version with a file of its own", async () => {
    const first = {
      model: "balanced",
      videoPath: "/clips/gen_transition_2025-03-14T0931/transition_upscaled_topaz.mp4",
      upscaler: "topaz",
      target: "4k",
    };
    const entry = historyEntry({ upscaled: [first] });
    const { historyStore, bridge } = await upscaleEntry(entry, [
      { status: "completed", video_url: "https://cdn.example/up/2.mp4" },
    ]);
    fireEvent.change(screen.getByLabelText("Target"), { target: { value: "2k" } });
    fireEvent.click(upscaleButton());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    const second = {
      ...first,
      videoPath: "/clips/gen_transition_2025-03-14T0931/transition_upscaled_topaz_2.mp4",
      target: "2k",
    };
    expect(bridge.callsOf("download_video")).toEqual([
      { url: "https://cdn.example/up/2.mp4", outputPath: second.videoPath },
    ]);
    expect(historyStore.getState().entries[0]!.upscaled).toEqual([first, second]);
    // each version plays its own file
    const versions = within(screen.getByRole("region", { name: "Upscaled Versions" }));
    expect(versions.getAllByText(/^BALANCED \((4K|2K) TOPAZ\)$/)).toHaveLength(2);
    // jsdom has no player to pause or unload when the cards go
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    for (const play of versions.getAllByRole("button", { name: "Play" })) fireEvent.click(play);
    expect(
      [...document.querySelectorAll("section video")].map((v) => v.getAttribute("src")),
    ).toEqual([fileUrl(first.videoPath), fileUrl(second.videoPath)]);
  });

  it("names the version kling for an entry without models", async () => {
    const entry = historyEntry({ models: [] });
    const { historyStore } = await upscaleEntry(entry, [
      { status: "completed", video_url: "https://cdn.example/up/3.mp4" },
    ]);
    fireEvent.click(upscaleButton());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(historyStore.getState().entries[0]!.upscaled[0]!.model).toBe("kling");
  });

  it.each<[string, unknown[], Record<string, CommandHandler>, number, string]>([
    [
      "a failed job without error",
      [{ status: "failed" }],
      {},
      5000,
      "Error: Upscale failed on server",
    ],
    [
      "a failed job with its error",
      [{ status: "failed", error: "Video too long" }],
      {},
      5000,
      "Error: Video too long",
    ],
    [
      "a completed job without a URL, until time runs out",
      [{ status: "completed", video_url: "" }],
      {},
      600_000,
      "Error: Upscale timed out after 10 minutes",
    ],
    [
      "a refused submission",
      [],
      {
        server_submit_upscale: () => {
          throw new Error("Insufficient credits");
        },
      },
      0,
      "Insufficient credits",
    ],
    [
      "a failed download",
      [{ status: "completed", video_url: "https://cdn.example/up/4.mp4" }],
      {
        download_video: () => {
          throw new Error("Failed to write file: disk full");
        },
      },
      5000,
      "Failed to write file: disk full",
    ],
  ])("shows %s and leaves the entry alone", async (_case, replies, extra, wait, shown) => {
    const entry = historyEntry();
    const { historyStore, bridge } = await upscaleEntry(entry, replies, extra);
    fireEvent.click(upscaleButton());
    await act(() => vi.advanceTimersByTimeAsync(wait));
    expect(screen.getByRole("alert")).toHaveTextContent(shown);
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.queryByRole("status")).toBeNull();
    expect(historyStore.getState().entries[0]).toEqual(entry);
    expect(bridge.callsOf("save_history")).toEqual([]);
    expect(upscaleButton()).toBeEnabled();
    if (wait === 600_000) expect(bridge.callsOf("server_poll_upscale")).toHaveLength(120);
  });

  it("keeps a failure on its entry across views, and clears it on the way back to the list", async () => {
    const entry = historyEntry();
    const { historyStore, unmount, HistoryView } = await upscaleEntry(entry, [
      { status: "failed" },
    ]);
    fireEvent.click(upscaleButton());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByRole("alert")).toBeInTheDocument();
    // another view, then History again
    unmount();
    render(<HistoryView />);
    expect(screen.getByRole("alert")).toHaveTextContent("Error: Upscale failed on server");
    fireEvent.click(screen.getByRole("button", { name: "← Back to History" }));
    expect(historyStore.getState().selectedEntry).toBeNull();
    fireEvent.click(screen.getByText("BALANCED · 1 result"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("goes on after the view is left; a new view shows it on its entry and submits no second", async () => {
    const entry = historyEntry();
    const { historyStore, bridge, unmount, HistoryView } = await upscaleEntry(entry, [
      { status: "completed", video_url: "https://cdn.example/up/5.mp4" },
    ]);
    fireEvent.change(screen.getByLabelText("Target"), { target: { value: "2k" } });
    fireEvent.click(upscaleButton());
    unmount();
    render(<HistoryView />);
    expect(upscaleButton()).toHaveTextContent("Upscaling...");
    expect(upscaleButton()).toBeDisabled();
    expect(screen.getByLabelText("Target")).toHaveValue("2k");
    fireEvent.click(upscaleButton());
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByRole("status")).toHaveTextContent("Upscaling...");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(bridge.callsOf("server_submit_upscale")).toHaveLength(1);
    expect(historyStore.getState().entries[0]!.upscaled).toMatchObject([{ target: "2k" }]);
    expect(bridge.callsOf("server_get_credits")).toHaveLength(1);
    expect(upscaleButton()).toHaveTextContent("Upscale (1 credit)");
    expect(screen.getByText("BALANCED (2K TOPAZ)")).toBeInTheDocument();
  });

  it("shows an upscale on its own entry only, also after Back and another entry", async () => {
    vi.useFakeTimers();
    const [a, b] = [historyEntry({ prompt: "a" }), historyEntry({ prompt: "b" })];
    const { bridge, historyStore } = await showHistory([a, b], {
      server_submit_upscale: () => submission,
      server_poll_upscale: () => ({ status: "IN_PROGRESS" }),
    });
    const open = (prompt: string) =>
      fireEvent.click(screen.getByText(`BALANCED · 1 result — "${prompt}"`));
    const back = () => fireEvent.click(screen.getByRole("button", { name: "← Back to History" }));
    open("a");
    fireEvent.click(upscaleButton());
    await act(() => vi.advanceTimersByTimeAsync(0));
    back();
    open("b");
    expect(upscaleButton()).toHaveTextContent("Upscale (1 credit)");
    expect(upscaleButton()).toBeEnabled();
    expect(screen.queryByRole("status")).toBeNull();
    back();
    open("a");
    expect(upscaleButton()).toHaveTextContent("Upscaling...");
    expect(screen.getByRole("status")).toHaveTextContent("Upscaling...");
    expect(bridge.callsOf("server_submit_upscale")).toHaveLength(1);
    expect(historyStore.getState().entries.map((e) => e.upscaled)).toEqual([[], []]);
  });

  it.each<[string, unknown]>([
    ["no folder", undefined],
    ["a relative folder", "gen_transition"],
    ["an empty folder", ""],
  ])("cannot upscale an entry with %s, and says why", async (_case, outputDir) => {
    const entry = historyEntry({ outputDir } as Partial<HistoryEntry>);
    await showHistory([entry], {}, { selected: entry });
    const note =
      "No output folder is recorded for this entry, so there is nowhere to save an upscale.";
    expect(upscaleButton()).toBeDisabled();
    expect(upscaleButton()).toHaveAccessibleDescription(note);
  });
});

describe("the keyboard", () => {
  it("moves focus into the detail on opening, back to the row on Back", async () => {
    const entries = ["a", "b", "c"].map((prompt) => historyEntry({ prompt }));
    await showHistory(entries);
    const row = (prompt: string) =>
      screen.getByRole("button", { name: new RegExp(`"${prompt}"$`) });
    row("b").focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.getByRole("heading", { level: 1 })).toHaveFocus();
    await userEvent.click(screen.getByRole("button", { name: "← Back to History" }));
    expect(row("b")).toHaveFocus();
  });

  it.each<[string, string[], number, string | null]>([
    ["a row in the middle", ["a", "b", "c"], 1, "c"],
    ["the first row", ["a", "b"], 0, "b"],
    ["the last row", ["a", "b"], 1, "a"],
    ["the only row", ["a"], 0, null],
  ])(
    "after deleting %s, focuses the next row or the empty text",
    async (_case, prompts, at, next) => {
      await showHistory(prompts.map((prompt) => historyEntry({ prompt })));
      const deletes = screen.getAllByRole("button", { name: /^Delete/ });
      await userEvent.click(deletes[at]!);
      if (next) {
        expect(screen.getByRole("button", { name: new RegExp(`"${next}"$`) })).toHaveFocus();
      } else {
        expect(screen.getByText("No generations yet").parentElement).toHaveFocus();
      }
    },
  );
});
