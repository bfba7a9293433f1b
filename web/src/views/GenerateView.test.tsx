import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Profiler } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler, FakeBridge } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";

// Where the two slots sit on the page, in CSS pixels.
const rects: Record<string, DOMRect> = {
  "Clip A": DOMRect.fromRect({ x: 24, y: 100, width: 400, height: 200 }),
  "Clip B": DOMRect.fromRect({ x: 440, y: 100, width: 400, height: 200 }),
};

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
    this: HTMLElement,
  ) {
    // a slot is the button whose text holds its label
    const label = Object.keys(rects).find(
      (name) => this.tagName === "BUTTON" && this.textContent?.includes(name),
    );
    return label ? rects[label] : DOMRect.fromRect({ x: 0, y: 0, width: 0, height: 0 });
  });
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(null, { status: 204 })),
  );
});

interface Setup {
  handlers?: Record<string, CommandHandler>;
  signedIn?: boolean;
  credits?: number;
  onboardingSeen?: boolean;
}

async function showScreen({
  handlers = {},
  signedIn = true,
  credits = 20,
  onboardingSeen = true,
}: Setup = {}) {
  if (onboardingSeen) window.localStorage.setItem("trevane_onboarding_seen", "true");
  const bridge = await freshPage({
    "plugin:window|scale_factor": () => 1.5,
    load_history: () => [],
    save_history: () => null,
    save_credentials: () => null,
    server_get_credits: () => ({ credits }),
    ...handlers,
  });
  const { accountStore } = await import("../stores/accountStore");
  const { generateStore } = await import("../stores/generateStore");
  const { navigationStore } = await import("../stores/navigationStore");
  if (signedIn) {
    accountStore.setState({
      authToken: "tok",
      user: { id: "u-1", email: "ana@example.com", credits },
      credits,
    });
  }
  const { GenerateView } = await import("./GenerateView");
  let commits = 0;
  render(
    <Profiler id="generate" onRender={() => (commits += 1)}>
      <GenerateView />
    </Profiler>,
  );
  return { bridge, generateStore, accountStore, navigationStore, commits: () => commits };
}

/**
 * Files dropped onto the window at a point given in the window's physical pixels; `unusable`
 * lists those the shell left out because their paths are not text.
 */
async function dropFiles(
  bridge: FakeBridge,
  paths: string[],
  x: number,
  y: number,
  unusable?: string[],
) {
  await act(async () => {
    bridge.emit("trevane://drag-drop", { type: "drop", paths, unusable, position: { x, y } });
  });
}

// A slot's name is its text: label, file name and kind, after "Loading preview" while it loads.
const slot = (name: string) => screen.getByRole("button", { name: new RegExp(name) });
// The preview is a picture without a name of its own: the slot's text names the file.
const picture = (element: HTMLElement) => element.querySelector("img");
const mainButton = () =>
  screen.getByRole("button", {
    name: /^(Generate Transition|Generating\.\.\.|Sign In to Generate|Need \d+ Credits|Regenerate)$/,
  });

describe("dropped files", () => {
  it("routes a drop by its position at 150 % scaling; outside both slots goes to Clip A", async () => {
    const { bridge, generateStore } = await showScreen();
    // (900, 300) physical is (600, 200) on the page: inside Clip B, though outside both unscaled.
    await dropFiles(bridge, ["/v/b.mov"], 900, 300);
    expect(generateStore.getState()).toMatchObject({ clipB: "/v/b.mov", clipA: null });
    await dropFiles(bridge, ["/v/a.mp4"], 75, 1050);
    expect(generateStore.getState()).toMatchObject({ clipA: "/v/a.mp4", clipB: "/v/b.mov" });
    // Exactly on Clip B's left edge (440 CSS px).
    await dropFiles(bridge, ["/v/c.mkv"], 660, 150);
    expect(generateStore.getState().clipB).toBe("/v/c.mkv");
    expect(bridge.callsOf("plugin:window|scale_factor")).toHaveLength(3);
  });

  it("shows a dropped PNG as its image, a MOV as a video, and ignores a text file", async () => {
    const { bridge, generateStore } = await showScreen();
    await dropFiles(bridge, ["/p/photo.png"], 100, 300);
    const a = slot("Clip A");
    // a picture the file server scales to the slot (400 px wide here); the file is not read
    const preview = picture(a)!;
    expect(preview).toHaveAttribute(
      "src",
      `http://127.0.0.1:9/file?path=${encodeURIComponent("/p/photo.png")}&preview=400x120`,
    );
    expect(generateStore.getState().clipAPreview).toBe(preview.getAttribute("src"));
    expect(bridge.callsOf("plugin:fs|read_file")).toEqual([]);
    expect(within(a).getByRole("status", { name: "Loading preview" })).toBeInTheDocument();
    fireEvent.load(preview);
    expect(within(a).queryByRole("status")).toBeNull();
    expect(picture(a)).toBe(preview);
    expect(a).toHaveTextContent("photo.png");
    expect(a).toHaveTextContent("Image");

    await dropFiles(bridge, ["/p/clip.MOV"], 900, 300);
    const b = slot("Clip B");
    expect(picture(b)).toBeNull();
    expect(within(b).getByTestId("film-icon")).toBeInTheDocument();
    expect(b).toHaveTextContent("clip.MOV");
    expect(b).toHaveTextContent("Video");

    const before = generateStore.getState();
    await dropFiles(bridge, ["/p/notes.txt"], 100, 300);
    await dropFiles(bridge, [], 100, 300);
    expect(generateStore.getState()).toBe(before);
  });

  it("takes only the first of several files and ignores the other drag events", async () => {
    const { bridge, generateStore } = await showScreen();
    await act(async () =>
      bridge.emit("trevane://drag-drop", {
        type: "over",
        paths: ["/x.mp4"],
        position: { x: 0, y: 0 },
      }),
    );
    expect(generateStore.getState().clipA).toBeNull();
    await dropFiles(bridge, ["/p/one.mp4", "/p/two.mp4", "/p/three.mp4"], 900, 300);
    expect(generateStore.getState()).toMatchObject({ clipA: null, clipB: "/p/one.mp4" });
  });

  it("takes an image whose preview cannot be made, showing the film icon", async () => {
    const { bridge, generateStore } = await showScreen();
    await dropFiles(bridge, ["/p/SCAN.BMP"], 100, 300);
    expect(generateStore.getState().clipA).toBe("/p/SCAN.BMP");
    fireEvent.error(picture(slot("Clip A"))!);
    expect(picture(slot("Clip A"))).toBeNull();
    expect(within(slot("Clip A")).queryByRole("status")).toBeNull();
    expect(within(slot("Clip A")).getByTestId("film-icon")).toBeInTheDocument();
    expect(slot("Clip A")).toHaveTextContent("SCAN.BMP");

    // picked again, its preview is tried again
    await dropFiles(bridge, ["/p/SCAN.BMP"], 100, 300);
    expect(within(slot("Clip A")).getByRole("status", { name: "Loading preview" })).toBeVisible();
  });

  it("says why it cannot take a clip whose path is not text, where it was dropped", async () => {
    const { bridge, generateStore } = await showScreen();
    const said = (name: string) =>
      `Can't use “${name}”: its name, or the name of a folder it's in, has characters ` +
      "Trevane can't read. Rename the file or folder and try again.";
    const cases: { paths: string[]; unusable: string[]; clipB: string | null; notice?: string }[] =
      [
        { paths: [], unusable: ["/home/ana/caf\uFFFD.mp4"], clipB: null, notice: "caf\uFFFD.mp4" },
        // A file in a folder whose name is not text.
        { paths: [], unusable: ["/home/Vid\uFFFDos/a.MOV"], clipB: null, notice: "a.MOV" },
        { paths: ["/p/notes.txt"], unusable: ["/p/\uFFFD.png"], clipB: null, notice: "\uFFFD.png" },
        { paths: [], unusable: ["/p/caf\uFFFD.txt"], clipB: null },
        { paths: ["/p/good.mp4"], unusable: ["/p/caf\uFFFD.mp4"], clipB: "/p/good.mp4" },
      ];
    for (const [index, { paths, unusable, clipB, notice }] of cases.entries()) {
      // A file of its own in the slot before each drop ends the notice of the case before.
      const before = `/p/before-${index}.mp4`;
      act(() => generateStore.setState({ clipB: before }));
      await dropFiles(bridge, paths, 900, 300, unusable);
      expect(generateStore.getState()).toMatchObject({ clipA: null, clipB: clipB ?? before });
      const alert = screen.queryByRole("alert");
      if (notice) {
        expect(alert).toHaveTextContent(said(notice));
        expect(slot("Clip B").parentElement).toContainElement(alert);
      } else {
        expect(alert).toBeNull();
      }
    }
    expect(bridge.callsOf("plugin:fs|read_file")).toEqual([]);

    // The notice stays until the slot's file changes: an ignored drop keeps it.
    await dropFiles(bridge, [], 900, 300, ["/p/caf\uFFFD.mp4"]);
    await dropFiles(bridge, ["/p/notes.txt"], 900, 300);
    expect(screen.getByRole("alert")).toBeInTheDocument();
    await dropFiles(bridge, ["/p/other.mp4"], 900, 300);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("picking a file", () => {
  it("opens the media dialog and shows the picked file's name", async () => {
    const { bridge, generateStore } = await showScreen({
      handlers: { "plugin:dialog|open": () => "C:\\Users\\ana\\Videos\\beach.mp4" },
    });
    await userEvent.click(slot("Clip A"));
    expect(bridge.callsOf("plugin:dialog|open")).toEqual([
      {
        options: {
          multiple: false,
          directory: false,
          filters: [
            {
              name: "Media",
              extensions: [
                "jpg",
                "jpeg",
                "png",
                "bmp",
                "tiff",
                "tif",
                "webp",
                "mp4",
                "mov",
                "avi",
                "mkv",
                "webm",
              ],
            },
          ],
        },
      },
    ]);
    expect(generateStore.getState().clipA).toBe("C:\\Users\\ana\\Videos\\beach.mp4");
    expect(slot("Clip A")).toHaveTextContent("beach.mp4");
    // named by what it shows, not by a label of its own
    expect(slot("Clip A")).toHaveAccessibleName(/^Clip A\s*beach\.mp4\s*Video$/);
  });

  it("says why it cannot take a picked file in a folder whose name is not text", async () => {
    let answer: () => unknown = () => {
      throw new Error("path is not valid UTF-8: /home/ana/Vid\uFFFDos/beach.mp4");
    };
    const { generateStore } = await showScreen({
      handlers: { "plugin:dialog|open": () => answer() },
    });
    await userEvent.click(slot("Clip A"));
    expect(generateStore.getState().clipA).toBeNull();
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent(
      "Can't use “beach.mp4”: its name, or the name of a folder it's in, has characters " +
        "Trevane can't read. Rename the file or folder and try again.",
    );
    expect(slot("Clip A").parentElement).toContainElement(alert);

    // Any other failure of the dialog stays quiet; a file taken ends the notice.
    answer = () => {
      throw new Error("dialog failed");
    };
    await userEvent.click(slot("Clip A"));
    expect(screen.getByRole("alert")).toBe(alert);
    answer = () => "/home/ana/beach.mp4";
    await userEvent.click(slot("Clip A"));
    expect(generateStore.getState().clipA).toBe("/home/ana/beach.mp4");
    expect(screen.queryByRole("alert")).toBeNull();

    // A refusal while the slot holds a file lasts until Start Fresh clears it.
    answer = () => {
      throw new Error("path is not valid UTF-8: /home/ana/Vid\uFFFDos/beach.mp4");
    };
    await userEvent.click(slot("Clip A"));
    expect(generateStore.getState().clipA).toBe("/home/ana/beach.mp4");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    act(() => generateStore.getState().reset());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("changes nothing when the dialog is cancelled", async () => {
    const { generateStore } = await showScreen({ handlers: { "plugin:dialog|open": () => null } });
    const before = generateStore.getState();
    await userEvent.click(slot("Clip B"));
    expect(generateStore.getState()).toBe(before);
  });
});

describe("cost and button", () => {
  it("with 2 credits, balanced at 5 s costs 3 and asks for them", async () => {
    const { generateStore } = await showScreen({ credits: 2 });
    act(() => generateStore.setState({ clipA: "/a.mp4", clipB: "/b.mp4" }));
    const badge = screen.getByLabelText("Cost");
    expect(badge).toHaveTextContent("3 credits");
    expect(within(badge).getByText("/ 2 available")).toHaveClass("text-error");
    expect(mainButton()).toHaveTextContent("Need 3 Credits");
    expect(mainButton()).toBeDisabled();
  });

  it("with exactly enough credits shows 0 after and can generate", async () => {
    const { generateStore } = await showScreen({ credits: 3 });
    act(() => generateStore.setState({ clipA: "/a.mp4", clipB: "/b.mp4" }));
    expect(within(screen.getByLabelText("Cost")).getByText("· 0 after")).toHaveClass(
      "text-text-muted",
    );
    expect(mainButton()).toHaveTextContent("Generate Transition");
    expect(mainButton()).toBeEnabled();
  });

  it("cannot generate with one clip missing", async () => {
    const { generateStore } = await showScreen();
    act(() => generateStore.setState({ clipA: "/a.mp4" }));
    expect(mainButton()).toBeDisabled();
  });

  it("the model changes tooltip and hint; the upscale switch adds a credit and a target", async () => {
    const { generateStore } = await showScreen();
    const model = screen.getByLabelText("Model");
    expect(model).toHaveAttribute("title", "~2 min render · best all-around default");
    await userEvent.selectOptions(model, "cinematic");
    expect(model).toHaveAttribute("title", "~3-4 min render · best for complex scenes & people");
    expect(
      screen.getByText("~3-4 min render · best for complex scenes & people", { selector: "p" }),
    ).toBeInTheDocument();
    expect(screen.getByLabelText("Cost")).toHaveTextContent("4 credits");

    expect(screen.queryByLabelText("Target")).toBeNull();
    const upscale = screen.getByRole("switch", { name: "Upscale" });
    await userEvent.click(upscale);
    expect(upscale).toHaveAttribute("aria-checked", "true");
    expect(screen.getByLabelText("Cost")).toHaveTextContent("5 credits");
    await userEvent.selectOptions(screen.getByLabelText("Target"), "2k");
    expect(generateStore.getState()).toMatchObject({ upscaleEnabled: true, upscaleTarget: "2k" });

    await userEvent.click(screen.getByText("Enhance resolution after generation (+1 credit)"));
    expect(generateStore.getState().upscaleEnabled).toBe(false);
    expect(screen.queryByLabelText("Target")).toBeNull();
  });

  it("a preset chip replaces the whole prompt", async () => {
    const { generateStore } = await showScreen();
    const prompt = screen.getByLabelText("Prompt");
    await userEvent.type(prompt, "my own words");
    await userEvent.click(screen.getByRole("button", { name: "Crane up reveal" }));
    expect(prompt).toHaveValue("Crane up reveal");
    expect(generateStore.getState().prompt).toBe("Crane up reveal");
  });
});

describe("rendering", () => {
  it("draws again for a field it shows, not for the frames and paths a run keeps", async () => {
    const { generateStore, commits } = await showScreen();
    const before = commits();
    act(() =>
      generateStore.setState({
        outputDir: "/c/g",
        firstFramePath: "/c/g/frame_a_last.jpg",
        lastFramePath: "/c/g/frame_b_first.jpg",
        firstFrameBase64: "data:image/jpeg;base64,AA==",
        lastFrameBase64: "data:image/jpeg;base64,AQ==",
      }),
    );
    expect(commits()).toBe(before);
    act(() => generateStore.setState({ prompt: "Pan left to right" }));
    expect(commits()).toBe(before + 1);
  });
});

describe("onboarding", () => {
  it("covers the screen for a new signed-out user until skipped", async () => {
    const { accountStore } = await showScreen({ signedIn: false, onboardingSeen: false });
    expect(screen.getByRole("heading", { name: "Welcome to Trevane" })).toBeInTheDocument();
    expect(screen.getByLabelText("Cost")).toHaveTextContent("/ 0 available");
    await userEvent.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(screen.queryByRole("heading", { name: "Welcome to Trevane" })).toBeNull();
    expect(mainButton()).toHaveTextContent("Sign In to Generate");
    expect(window.localStorage.getItem("trevane_onboarding_seen")).toBe("true");
    expect(accountStore.getState().hasSeenOnboarding).toBe(true);
  });

  it("takes no dropped file while it covers the screen", async () => {
    const { bridge, generateStore } = await showScreen({ signedIn: false, onboardingSeen: false });
    await dropFiles(bridge, ["/v/a.mp4"], 75, 300);
    await dropFiles(bridge, ["/v/b.mov"], 900, 300);
    expect(generateStore.getState()).toMatchObject({ clipA: null, clipB: null });
    expect(slot("Clip A")).toHaveTextContent("Drop or click to browse");

    await userEvent.click(screen.getByRole("button", { name: "Skip for now" }));
    await dropFiles(bridge, ["/v/b.mov"], 900, 300);
    await dropFiles(bridge, ["/v/a.mp4"], 75, 1050);
    expect(generateStore.getState()).toMatchObject({ clipA: "/v/a.mp4", clipB: "/v/b.mov" });
  });

  it("Get Started opens Settings", async () => {
    const { navigationStore } = await showScreen({ signedIn: false, onboardingSeen: false });
    await userEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(navigationStore.getState().view).toBe("settings");
    expect(window.localStorage.getItem("trevane_onboarding_seen")).toBe("true");
  });

  it("is not shown to a signed-in user", async () => {
    await showScreen({ onboardingSeen: false });
    expect(screen.queryByRole("heading", { name: "Welcome to Trevane" })).toBeNull();
  });
});

const working: Record<string, CommandHandler> = {
  extract_frames: () => ({
    first_frame_path: "/c/g/frame_a_last.jpg",
    last_frame_path: "/c/g/frame_b_first.jpg",
    first_frame_base64: "data:image/jpeg;base64,AA==",
    last_frame_base64: "data:image/jpeg;base64,AQ==",
  }),
  server_upload_frame: () => "https://cdn/f.jpg",
  server_generate: () => ({ status: "completed", video_url: "https://cdn/v.mp4" }),
  download_video: () => "4.2 MB",
  server_submit_upscale: () => ({ status_url: "s", response_url: "r" }),
  server_poll_upscale: () => ({ status: "completed", video_url: "https://cdn/u.mp4" }),
  open_folder: () => null,
};

describe("runs from the screen", () => {
  it("shows progress, results with captions and an Open that shows the folder", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { bridge, generateStore } = await showScreen({ handlers: working });
    act(() =>
      generateStore.setState({ clipA: "/c/a.mp4", clipB: "/c/b.mp4", prompt: "Pan left to right" }),
    );
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(mainButton());
    await screen.findByText("Complete!");
    expect(screen.getByRole("heading", { name: "Result" })).toBeInTheDocument();
    expect(screen.getByText("BALANCED")).toBeInTheDocument();
    expect(screen.getByText("4.2 MB")).toBeInTheDocument();
    expect(mainButton()).toHaveTextContent("Regenerate");
    expect(mainButton().querySelector("[data-icon]")).toHaveAttribute("data-icon", "refresh-cw");

    await user.click(screen.getByRole("button", { name: "Open" }));
    const folder = generateStore.getState().outputDir;
    expect(bridge.callsOf("open_folder")).toEqual([{ path: folder }]);

    // A second run with upscaling: two results, newest first, with captions.
    act(() => generateStore.setState({ upscaleEnabled: true, prompt: "", model: "fast" }));
    await user.click(mainButton());
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    await screen.findByText("Complete!");
    expect(screen.getByRole("heading", { name: "Results (2)" })).toBeInTheDocument();
    expect(screen.getByText("#2 · Fast · 5s")).toBeInTheDocument();
    expect(screen.getByText("#1 · Balanced · 5s · “Pan left to right”")).toBeInTheDocument();
    expect(screen.getByText("FAST · 4K TOPAZ")).toBeInTheDocument();
    vi.useRealTimers();
  });

  it("a failure shows its advice; retry runs again and Start Fresh clears everything", async () => {
    let attempts = 0;
    const { bridge, generateStore } = await showScreen({
      handlers: {
        ...working,
        extract_frames: (args) => {
          attempts += 1;
          if (attempts === 1) throw new Error("FFmpeg error: moov atom not found");
          return working.extract_frames(args);
        },
      },
    });
    act(() => generateStore.setState({ clipA: "/c/a.mp4", clipB: "/c/b.mp4" }));
    await userEvent.click(mainButton());
    expect(await screen.findByText("Something went wrong")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("FFmpeg error: moov atom not found");
    expect(mainButton()).toHaveTextContent("Regenerate");

    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("Complete!");
    expect(bridge.callsOf("extract_frames")).toHaveLength(2);
    expect(screen.queryByText("Something went wrong")).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Start Fresh (New Clips)" }));
    expect(generateStore.getState()).toMatchObject({
      clipA: null,
      clipB: null,
      step: "idle",
      sessionResults: [],
    });
    expect(screen.queryByRole("region", { name: "Progress" })).toBeNull();
    expect(screen.queryByRole("region", { name: "Results" })).toBeNull();
  });

  it("after a failure that signed the user out the button asks to sign in; the card links to Settings", async () => {
    const { generateStore, navigationStore, accountStore } = await showScreen({
      handlers: {
        ...working,
        server_generate: () => {
          throw new Error("Unauthorized");
        },
      },
    });
    act(() => generateStore.setState({ clipA: "/c/a.mp4", clipB: "/c/b.mp4" }));
    await userEvent.click(mainButton());
    expect(await screen.findByText("Session expired")).toBeInTheDocument();
    expect(accountStore.getState().authToken).toBeNull();
    expect(mainButton()).toHaveTextContent("Sign In to Generate");
    await userEvent.click(screen.getByRole("button", { name: "Go to Settings" }));
    expect(navigationStore.getState().view).toBe("settings");
  });
});
