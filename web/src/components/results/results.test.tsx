import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { freshPage } from "../../test/freshPage";
import type { ProgressPanelProps } from "./ProgressPanel";

async function components() {
  await freshPage();
  return {
    ...(await import("./ProgressPanel")),
    ...(await import("./VideoResultCard")),
    ...(await import("./ErrorCard")),
  };
}

const idle: ProgressPanelProps = {
  step: "idle",
  error: null,
  startTime: null,
  upscaleEnabled: false,
  modelStatus: null,
  failedAtStep: null,
};

const stepStates = () =>
  Object.fromEntries(
    screen
      .getAllByRole("listitem")
      .filter((item) => item.getAttribute("aria-label"))
      .map((item) => [item.getAttribute("aria-label"), item.getAttribute("data-state")]),
  );

const statusLine = () => screen.getByRole("status").textContent;

afterEach(() => {
  vi.useRealTimers();
});

describe("ProgressPanel", () => {
  it.each([
    [
      "downloading without upscale",
      { step: "downloading" },
      { "Extract Frames": "done", Generate: "done", Download: "current" },
      "Downloading result...",
    ],
    [
      "a failure while downloading",
      { step: "failed", failedAtStep: "downloading", error: "Failed to write video: disk full" },
      { "Extract Frames": "waiting", Generate: "waiting", Download: "failed" },
      "Failed to write video: disk full",
    ],
    [
      "a failure without text",
      { step: "failed", failedAtStep: "extracting" },
      { "Extract Frames": "failed", Generate: "waiting", Download: "waiting" },
      "Generation failed",
    ],
    [
      "complete with upscale",
      { step: "complete", upscaleEnabled: true },
      { "Extract Frames": "done", Generate: "done", Download: "done", Upscale: "done" },
      "Complete!",
    ],
    [
      "upscaling",
      { step: "upscaling", upscaleEnabled: true },
      { "Extract Frames": "done", Generate: "done", Download: "done", Upscale: "current" },
      "Upscaling video...",
    ],
    [
      "extracting",
      { step: "extracting" },
      { "Extract Frames": "current", Generate: "waiting", Download: "waiting" },
      "Extracting frames from clips...",
    ],
    [
      "generating",
      { step: "generating" },
      { "Extract Frames": "done", Generate: "current", Download: "waiting" },
      "Trevane is generating...",
    ],
  ] as [string, Partial<ProgressPanelProps>, Record<string, string>, string][])(
    "%s",
    async (_label, props, states, line) => {
      const { ProgressPanel } = await components();
      render(<ProgressPanel {...idle} {...props} />);
      expect(stepStates()).toEqual(states);
      expect(statusLine()).toBe(line);
    },
  );

  it("numbers waiting steps and shows no time once the run is over", async () => {
    const { ProgressPanel } = await components();
    render(
      <ProgressPanel {...idle} step="failed" failedAtStep="generating" startTime={Date.now()} />,
    );
    expect(screen.getByLabelText("Extract Frames")).toHaveTextContent("1");
    expect(screen.getByLabelText("Download")).toHaveTextContent("3");
    expect(screen.queryByText(/\ds$/)).toBeNull();
  });

  it("ticks the elapsed time every second in minutes and seconds", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { ProgressPanel } = await components();
    render(<ProgressPanel {...idle} step="generating" startTime={1_000_000 - 58_400} />);
    expect(screen.getByText("58s")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(screen.getByText("59s")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(screen.getByText("1m 0s")).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(65_000));
    expect(screen.getByText("2m 5s")).toBeInTheDocument();
  });

  it.each([
    ["submitting", undefined, "Submitting...", null],
    ["polling", undefined, "Generating...", null],
    ["downloading", undefined, "Downloading...", null],
    ["done", 41.6, "Done", "42s"],
    ["done", 0, "Done", null],
  ])("the model status %s reads %s", async (status, elapsed, label, time) => {
    const { ProgressPanel } = await components();
    render(
      <ProgressPanel
        {...idle}
        step="generating"
        modelStatus={{ status: status as "done", elapsed }}
      />,
    );
    const row = screen.getByText(label).closest("div")!;
    if (time) expect(within(row).getByText(time)).toBeInTheDocument();
    else expect(within(row).queryByText(/^\d+s$/)).toBeNull();
  });

  it("hides the model status outside generating and downloading", async () => {
    const { ProgressPanel } = await components();
    render(<ProgressPanel {...idle} step="upscaling" modelStatus={{ status: "polling" }} />);
    expect(screen.queryByText("Generating...")).toBeNull();
  });
});

describe("VideoResultCard", () => {
  const path = "C:\\Videos/gen_transition_2025-03-14T0926/transition_balanced.mp4";
  const fileUrl = `http://127.0.0.1:9/file?path=${encodeURIComponent(path)}`;

  /** Stands in for the engine's player, which jsdom lacks; records what is asked of it. */
  function fakePlayer() {
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    return { pause, load };
  }

  /** An IntersectionObserver whose reports the test makes. */
  function fakeVisibility() {
    const observers: { report: IntersectionObserverCallback; targets: Element[] }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        targets: Element[] = [];
        constructor(report: IntersectionObserverCallback) {
          observers.push({ report, targets: this.targets });
        }
        observe(target: Element) {
          this.targets.push(target);
        }
        disconnect() {
          this.targets.length = 0;
        }
      },
    );
    return (isIntersecting: boolean) =>
      act(() => {
        for (const { report, targets } of observers) {
          const entries = targets.map((target) => ({ target, isIntersecting }));
          report(entries as unknown as IntersectionObserverEntry[], {} as IntersectionObserver);
        }
      });
  }

  it("shows the first frame and its facts; Play plays the file, looping with controls", async () => {
    const { VideoResultCard } = await components();
    fakePlayer();
    const open = vi.fn();
    const { container } = render(
      <VideoResultCard
        videoPath={path}
        model="balanced"
        elapsedSeconds={83.5}
        sizeMb={12.345}
        onOpenFolder={open}
      />,
    );
    // a picture the file server makes of the first frame; no player until asked
    expect(container.querySelector("img")).toHaveAttribute(
      "src",
      `${fileUrl}&preview=848x480&at=0`,
    );
    expect(container.querySelector("video")).toBeNull();
    expect(screen.getByText("BALANCED")).toBeInTheDocument();
    expect(screen.getByText("84s")).toBeInTheDocument();
    expect(screen.getByText("12.3 MB")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(open).toHaveBeenCalledOnce();

    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    const video = container.querySelector("video")!;
    expect(video.getAttribute("src")).toBe(fileUrl);
    expect(video).toHaveAttribute("controls");
    expect(video).toHaveAttribute("autoplay");
    expect(video.loop).toBe(true);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
  });

  it("lets its picture go when the card goes", async () => {
    const { VideoResultCard } = await components();
    const { container, unmount } = render(<VideoResultCard videoPath={path} model="fast" />);
    const picture = container.querySelector("img")!;
    expect(picture).toHaveAttribute("src");
    unmount();
    expect(picture.hasAttribute("src")).toBe(false);
  });

  it("gives the player back when the card goes", async () => {
    const { VideoResultCard } = await components();
    const { pause, load } = fakePlayer();
    const { container, unmount } = render(<VideoResultCard videoPath={path} model="fast" />);
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    const video = container.querySelector("video")!;
    expect(pause).not.toHaveBeenCalled();
    unmount();
    expect(pause.mock.contexts).toEqual([video]);
    expect(video.hasAttribute("src")).toBe(false);
    expect(load.mock.contexts).toEqual([video]);
  });

  it("gives the player back and shows the frame again once scrolled wholly out of view", async () => {
    const { VideoResultCard } = await components();
    const { pause, load } = fakePlayer();
    const report = fakeVisibility();
    const { container } = render(<VideoResultCard videoPath={path} model="fast" />);
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    const video = container.querySelector("video")!;

    report(true);
    expect(container.querySelector("video")).toBe(video);
    report(false);
    expect(container.querySelector("video")).toBeNull();
    expect(pause.mock.contexts).toEqual([video]);
    expect(video.hasAttribute("src")).toBe(false);
    expect(load.mock.contexts).toEqual([video]);
    expect(container.querySelector("img")).toHaveAttribute(
      "src",
      `${fileUrl}&preview=848x480&at=0`,
    );
    // and plays again on a second press
    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(container.querySelector("video")).toHaveAttribute("src", fileUrl);
  });

  it("leaves out the facts it is not given", async () => {
    const { VideoResultCard } = await components();
    render(<VideoResultCard videoPath="/o/transition_fast.mp4" model="fast · 4k topaz" />);
    expect(screen.getByText("FAST · 4K TOPAZ")).toBeInTheDocument();
    expect(screen.queryByText(/MB$/)).toBeNull();
    expect(screen.queryByText(/^\d+s$/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Open" })).toBeNull();
  });

  it("keeps Play when its first frame cannot be had; only the player tells a video that cannot play", async () => {
    const { VideoResultCard } = await components();
    fakePlayer();
    const { container } = render(
      <VideoResultCard videoPath="/o/gen/transition_fast.mp4" model="fast" />,
    );
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByTestId("video-placeholder")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText("Failed to load video")).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(container.querySelector("video")).toHaveAttribute(
      "src",
      `http://127.0.0.1:9/file?path=${encodeURIComponent("/o/gen/transition_fast.mp4")}`,
    );
    fireEvent.error(container.querySelector("video")!);
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("Failed to load video");
    expect(within(alert).getByText("transition_fast.mp4")).toBeInTheDocument();
    expect(container.querySelector("video, img")).toBeNull();
    expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
  });
});

describe("ErrorCard", () => {
  it("retries a retryable failure and shows the raw text under Details", async () => {
    const { ErrorCard } = await components();
    const retry = vi.fn();
    render(<ErrorCard error="Error: Generation timed out after 10 minutes" onRetry={retry} />);
    expect(screen.getByText("Generation took too long")).toBeInTheDocument();
    const details = screen.getByText("Details").closest("details")!;
    expect(details.open).toBe(false);
    expect(
      within(details).getByText("Error: Generation timed out after 10 minutes"),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(retry).toHaveBeenCalledOnce();
  });

  it.each([
    ["Insufficient credits: need 5, have 3. Purchase more in Settings.", "Buy credits", "credits"],
    ["Unauthorized", "Go to Settings", "settings"],
  ])("opens the view a link names for %s", async (error, label, view) => {
    const { ErrorCard } = await components();
    const navigate = vi.fn();
    const retry = vi.fn();
    render(<ErrorCard error={error} onRetry={retry} onNavigate={navigate} />);
    await userEvent.click(screen.getByRole("button", { name: label }));
    expect(navigate).toHaveBeenCalledWith(view);
    expect(retry).not.toHaveBeenCalled();
  });

  it("does nothing on a press without a callback", async () => {
    const { ErrorCard } = await components();
    render(<ErrorCard error="Unauthorized" />);
    await userEvent.click(screen.getByRole("button", { name: "Go to Settings" }));
  });
});
