import { describe, expect, it } from "vitest";
import { freshPage } from "../test/freshPage";
import { historyEntry } from "../test/testEntries";

async function page() {
  await freshPage();
  const { generateStore, initialGenerateState } = await import("../stores/generateStore");
  const { navigationStore } = await import("../stores/navigationStore");
  const { regenerateFromHistory } = await import("./regenerate");
  navigationStore.setState({ view: "history" });
  return { generateStore, initialGenerateState, navigationStore, regenerateFromHistory };
}

describe("regenerateFromHistory", () => {
  it.each([
    [["kling-o3"], "balanced"],
    [["kling"], "fast"],
    [["cinematic"], "cinematic"],
    [["cinematic-pro", "fast"], "cinematic-pro"],
    [[], "balanced"],
  ])("models %j fill the form with the model %s", async (models, model) => {
    const { generateStore, regenerateFromHistory } = await page();
    generateStore.setState({ model: "fast" });
    regenerateFromHistory(historyEntry({ models }));
    expect(generateStore.getState().model).toBe(model);
  });

  it("fills clips, previews, prompt and duration, keeps the other defaults and shows the form", async () => {
    const { generateStore, initialGenerateState, navigationStore, regenerateFromHistory } =
      await page();
    regenerateFromHistory(
      historyEntry({
        clipA: "/clips/a.MOV",
        clipB: "C:\\shots\\b.JPEG",
        prompt: "slow pan",
        duration: "10",
      }),
    );
    expect(generateStore.getState()).toMatchObject({
      ...initialGenerateState,
      clipA: "/clips/a.MOV",
      clipAPreview: null,
      clipB: "C:\\shots\\b.JPEG",
      // a picture of the still the file server makes for a slot, not the file itself
      clipBPreview: `http://127.0.0.1:9/file?path=${encodeURIComponent("C:\\shots\\b.JPEG")}&preview=416x120`,
      prompt: "slow pan",
      duration: "10",
    });
    expect(navigationStore.getState().view).toBe("generate");
  });

  it("leaves a run in progress alone and stays where it is", async () => {
    const { generateStore, navigationStore, regenerateFromHistory } = await page();
    generateStore.setState({ step: "generating", prompt: "running", aspectRatio: "9:16" });
    const before = generateStore.getState();
    regenerateFromHistory(historyEntry());
    expect(generateStore.getState()).toBe(before);
    expect(navigationStore.getState().view).toBe("history");
  });
});
