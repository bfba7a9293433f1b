import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred, runUntilDownload, type CommandHandler } from "./test/fakeBridge";
import { freshPage } from "./test/freshPage";

const signedOut: Record<string, CommandHandler> = {
  load_credentials: () => ({ auth_token: null, fal_key: null }),
  load_history: () => [],
};

async function startApp(handlers: Record<string, CommandHandler>) {
  const bridge = await freshPage({ ...signedOut, ...handlers });
  const { App } = await import("./App");
  const view = render(<App />);
  return Object.assign(bridge, { unmount: view.unmount });
}

const rail = () => screen.queryByRole("navigation", { name: "Main" });

describe("start-up gate", () => {
  it("lets the app through when the video tools are ready", async () => {
    const bridge = await startApp({ check_ffmpeg_status: () => "ready" });
    expect(await screen.findByRole("navigation", { name: "Main" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "New Transition" })).toBeInTheDocument();
    expect(bridge.commandNames()).toEqual([
      "check_ffmpeg_status",
      "load_credentials",
      "load_history",
    ]);
    // the clip slots subscribe to drops from an effect, through the bridge: it may land later
    await waitFor(() =>
      expect(bridge.subscriptions).toEqual(["deep-link://new-url", "trevane://drag-drop"]),
    );
  });

  it("shows the checking screen until the status answers", async () => {
    const status = deferred();
    await startApp({ check_ffmpeg_status: () => status.promise });
    expect(screen.getByText("Starting up...")).toBeInTheDocument();
    expect(screen.getByAltText("Trevane")).toBeInTheDocument();
    expect(rail()).toBeNull();
    await act(async () => status.resolve("ready"));
    expect(rail()).toBeInTheDocument();
  });

  it("installs once when the tools are missing, then lets the app through", async () => {
    const install = deferred();
    const bridge = await startApp({
      check_ffmpeg_status: () => "missing",
      install_ffmpeg: () => install.promise,
    });
    expect(await screen.findByText("Setting up for first use")).toBeInTheDocument();
    expect(
      screen.getByText("Downloading video tools. This only happens once."),
    ).toBeInTheDocument();
    expect(bridge.callsOf("install_ffmpeg")).toHaveLength(1);
    // the screen is a page of its own: a main landmark under a level-one heading
    expect(screen.getByRole("main")).toContainElement(
      screen.getByRole("heading", { level: 1, name: "Trevane" }),
    );
    await act(async () => install.resolve(null));
    expect(rail()).toBeInTheDocument();
    expect(bridge.callsOf("install_ffmpeg")).toHaveLength(1);
  });

  it("shows a failed installation and retries only the installation", async () => {
    let attempts = 0;
    const bridge = await startApp({
      check_ffmpeg_status: () => "missing",
      install_ffmpeg: () => {
        attempts += 1;
        if (attempts === 1) throw new Error("Failed to download FFmpeg: connection reset");
        return null;
      },
    });
    expect(await screen.findByText("Setup failed")).toBeInTheDocument();
    expect(screen.getByText("Failed to download FFmpeg: connection reset")).toBeInTheDocument();
    expect(rail()).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("navigation", { name: "Main" })).toBeInTheDocument();
    expect(bridge.callsOf("check_ffmpeg_status")).toHaveLength(1);
    expect(bridge.callsOf("install_ffmpeg")).toHaveLength(2);
  });

  it("shows a failed status check with its text", async () => {
    await startApp({
      check_ffmpeg_status: () => {
        throw new Error("Could not determine local data directory");
      },
    });
    expect(await screen.findByText("Setup failed")).toBeInTheDocument();
    expect(screen.getByText("Could not determine local data directory")).toBeInTheDocument();
  });
});

it("ends the deep-link subscription when the app unmounts", async () => {
  const bridge = await startApp({
    check_ffmpeg_status: () => "ready",
    server_get_credits: () => ({ credits: 1 }),
  });
  await screen.findByRole("navigation", { name: "Main" });
  const { accountStore } = await import("./stores/accountStore");
  accountStore.setState({ authToken: "tok" });
  bridge.unmount();
  bridge.emit("deep-link://new-url", ["trevane://app/payment-success"]);
  expect(bridge.callsOf("server_get_credits")).toEqual([]);
});

describe("navigation rail", () => {
  it("switches between the views", async () => {
    await startApp({ check_ffmpeg_status: () => "ready" });
    const nav = await screen.findByRole("navigation", { name: "Main" });
    await userEvent.click(within(nav).getByRole("button", { name: "History" }));
    expect(screen.getByRole("heading", { name: "History" })).toBeInTheDocument();
    expect(within(nav).getByRole("button", { name: "History" })).toHaveAttribute(
      "aria-current",
      "page",
    );
    await userEvent.click(within(nav).getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "History" })).toBeNull();
    await userEvent.click(within(nav).getByRole("button", { name: "New" }));
    expect(screen.getByRole("heading", { name: "New Transition" })).toBeInTheDocument();
  });

  it("opens every view at its top, wherever the last one was scrolled", async () => {
    await startApp({ check_ffmpeg_status: () => "ready" });
    const nav = await screen.findByRole("navigation", { name: "Main" });
    const main = screen.getByRole("main");
    for (const name of ["History", "Settings", "New"]) {
      main.scrollTop = 150;
      await userEvent.click(within(nav).getByRole("button", { name }));
      expect(main.scrollTop).toBe(0);
    }
  });

  it("shows the credits badge only once the profile is loaded", async () => {
    const profile = deferred();
    await startApp({
      check_ffmpeg_status: () => "ready",
      load_credentials: () => ({ auth_token: "tok", fal_key: null }),
      server_get_me: () => profile.promise,
    });
    await screen.findByRole("navigation", { name: "Main" });
    expect(screen.queryByTitle(/credits — click to purchase more/)).toBeNull();

    await act(async () => profile.resolve({ id: "u", email: "a@b.c", credits: 7 }));
    const badge = screen.getByTitle("7 credits — click to purchase more");
    expect(badge).toHaveTextContent("7");
    await userEvent.click(badge);
    expect(screen.getByRole("heading", { name: "Credits" })).toBeInTheDocument();
    expect(badge).toHaveAttribute("aria-current", "page");
  });

  it.each([
    [
      "finished",
      (download: ReturnType<typeof deferred>) => download.resolve("4.0 MB"),
      "Complete!",
    ],
    [
      "failed",
      (download: ReturnType<typeof deferred>) =>
        download.reject(new Error("Download failed (HTTP 404 Not Found)")),
      "Download failed (HTTP 404 Not Found)",
    ],
  ] as const)(
    "a run that %s while History was shown is still there after New",
    async (_label, end, text) => {
      vi.stubGlobal(
        "fetch",
        vi.fn(async () => new Response(null, { status: 204 })),
      );
      const download = deferred();
      await startApp({
        check_ffmpeg_status: () => "ready",
        load_credentials: () => ({ auth_token: "tok", fal_key: null }),
        server_get_me: () => ({ id: "u", email: "a@b.c", credits: 9 }),
        server_get_credits: () => ({ credits: 6 }),
        ...runUntilDownload(() => download.promise),
        save_history: () => null,
      });
      const { generateStore } = await import("./stores/generateStore");
      const nav = await screen.findByRole("navigation", { name: "Main" });
      await screen.findByTitle("9 credits — click to purchase more");
      act(() => {
        generateStore.setState({ clipA: "/c/a.mp4", clipB: "/c/b.mp4", prompt: "pan left" });
      });
      await userEvent.click(screen.getByRole("button", { name: "Generate Transition" }));
      await screen.findByText("Downloading result...");

      await userEvent.click(within(nav).getByRole("button", { name: "History" }));
      await act(async () => end(download));
      await userEvent.click(within(nav).getByRole("button", { name: "New" }));

      expect(screen.getAllByText(text).length).toBeGreaterThan(0);
      expect(screen.getByRole("button", { name: /^Clip A/ })).toHaveTextContent("a.mp4");
      expect(screen.getByRole("textbox", { name: "Prompt" })).toHaveValue("pan left");
      expect(screen.getByRole("button", { name: "Start Fresh (New Clips)" })).toBeInTheDocument();
    },
  );
});

describe("welcome dialog from the keyboard", () => {
  async function showWelcome() {
    await startApp({ check_ffmpeg_status: () => "ready" });
    const dialog = await screen.findByRole("dialog", { name: "Welcome to Trevane" });
    return {
      dialog,
      getStarted: within(dialog).getByRole("button", { name: "Get Started" }),
      skip: within(dialog).getByRole("button", { name: "Skip for now" }),
      nav: screen.getByRole("navigation", { name: "Main" }),
    };
  }

  it("takes the focus and keeps Tab and Shift+Tab inside, even after a click beside it", async () => {
    const { getStarted, skip, nav } = await showWelcome();
    expect(getStarted).toHaveFocus();
    const steps: [string, HTMLElement][] = [
      ["{Tab}", skip],
      ["{Tab}", getStarted],
      ["{Shift>}{Tab}{/Shift}", skip],
      ["{Shift>}{Tab}{/Shift}", getStarted],
    ];
    for (const [keys, expected] of steps) {
      await userEvent.keyboard(keys);
      expect(expected).toHaveFocus();
    }
    // the rail beside it stays usable by pointer; the keyboard goes back into the dialog
    await userEvent.click(within(nav).getByRole("button", { name: "New" }));
    await userEvent.keyboard("{Shift>}{Tab}{/Shift}");
    expect(skip).toHaveFocus();
  });

  it("Escape skips it and leaves the focus on the screen's heading", async () => {
    await showWelcome();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(window.localStorage.getItem("trevane_onboarding_seen")).toBe("true");
    expect(screen.getByRole("heading", { name: "New Transition" })).toHaveFocus();
    expect(screen.getByRole("button", { name: "Sign In to Generate" })).toBeInTheDocument();
  });

  it("Get Started leaves the focus on the Settings heading", async () => {
    const { getStarted } = await showWelcome();
    await userEvent.keyboard("{Enter}");
    expect(getStarted).not.toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "Settings" })).toHaveFocus();
  });
});
