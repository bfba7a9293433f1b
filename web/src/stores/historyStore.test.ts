import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type FakeBridge } from "../test/fakeBridge";
import { freshPage } from "../test/freshPage";
import type { HistoryEntry } from "../types/history";

function entry(id: string, prompt = ""): HistoryEntry {
  return {
    id,
    timestamp: "2025-03-14T09:31:07.412Z",
    clipA: "/clips/a.mp4",
    clipB: "/clips/b.png",
    models: ["balanced"],
    prompt,
    duration: "5",
    outputDir: "/clips/gen_transition_2025-03-14T0931",
    results: [],
    upscaled: [],
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let bridge: FakeBridge;
let store: (typeof import("./historyStore"))["historyStore"];
let NOT_A_LIST: string;
let saved: unknown[][];

async function start(stored: unknown = []) {
  saved = [];
  bridge = await freshPage({
    load_history: () => stored,
    save_history: ({ entries }) => {
      saved.push(entries as unknown[]);
      return null;
    },
  });
  ({ historyStore: store, NOT_A_LIST } = await import("./historyStore"));
}

const ids = (list: unknown[] | undefined) => (list as HistoryEntry[] | undefined)?.map((e) => e.id);

describe("history store after the list was loaded", () => {
  beforeEach(async () => {
    await start([entry("old")]);
    await store.getState().loadEntries();
    expect(bridge.callsOf("save_history")).toHaveLength(0);
  });

  it("puts a new entry first and saves the whole list at once", () => {
    store.getState().addEntry(entry("new"));
    expect(ids(store.getState().entries)).toEqual(["new", "old"]);
    // the save starts synchronously, without waiting for anything
    expect(ids(saved[0])).toEqual(["new", "old"]);
  });

  it("merges a patch into the entry and the selected entry, field by field", () => {
    store.getState().selectEntry(store.getState().entries[0]);
    store.getState().updateEntry(store.getState().entries[0]!, { prompt: "pan left" });
    const updated = store.getState().entries[0];
    expect(updated).toEqual({ ...entry("old"), prompt: "pan left" });
    expect(store.getState().selectedEntry).toEqual(updated);
    expect(saved).toEqual([[updated]]);
  });

  it("saves the list even when the entry is not in it", () => {
    store.getState().updateEntry(entry("old"), { prompt: "x" });
    expect(ids(store.getState().entries)).toEqual(["old"]);
    expect(saved).toHaveLength(1);
  });

  it("removes an entry, clears it as selection and saves the rest", () => {
    store.getState().addEntry(entry("new"));
    store.getState().selectEntry(store.getState().entries[1]);
    store.getState().removeEntry(store.getState().entries[1]!);
    expect(ids(store.getState().entries)).toEqual(["new"]);
    expect(store.getState().selectedEntry).toBeNull();
    expect(saved.map(ids)).toEqual([["new", "old"], ["new"]]);
  });

  it("keeps another selection when a different entry is removed", () => {
    store.getState().addEntry(entry("new"));
    const selected = store.getState().entries[0];
    store.getState().selectEntry(selected);
    store.getState().removeEntry(store.getState().entries[1]!);
    expect(store.getState().selectedEntry).toBe(selected);
  });

  it("saves nothing for selecting", () => {
    store.getState().selectEntry(store.getState().entries[0]);
    store.getState().selectEntry(null);
    expect(saved).toHaveLength(0);
  });

  it("starts every save without waiting for the one before", () => {
    const first = deferred();
    bridge.on("save_history", ({ entries }) => {
      saved.push(entries as unknown[]);
      return saved.length === 1 ? first.promise : null;
    });
    store.getState().addEntry(entry("a"));
    store.getState().addEntry(entry("b"));
    expect(saved.map(ids)).toEqual([
      ["a", "old"],
      ["b", "a", "old"],
    ]);
    first.resolve(null);
  });

  it("writes the latest list again when an older save finishes after a newer one", async () => {
    const first = deferred();
    bridge.on("save_history", ({ entries }) => {
      saved.push(entries as unknown[]);
      return saved.length === 1 ? first.promise : null;
    });
    store.getState().addEntry(entry("a"));
    store.getState().addEntry(entry("b"));
    await flush();
    first.resolve(null);
    await flush();
    expect(saved.map(ids)).toEqual([
      ["a", "old"],
      ["b", "a", "old"],
      ["b", "a", "old"],
    ]);
  });

  it("keeps the change in memory and logs when a save fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    bridge.on("save_history", () => {
      throw new Error("Failed to write history: disk full");
    });
    store.getState().addEntry(entry("new"));
    await flush();
    expect(ids(store.getState().entries)).toEqual(["new", "old"]);
    expect(log).toHaveBeenCalledWith(
      "Failed to persist history:",
      "Failed to write history: disk full",
    );
  });
});

describe("the entry the user chose, whatever the file holds as ids", () => {
  // Ids are unique only for entries this page wrote; older or edited files hold anything.
  const stored = (ids: unknown[]) =>
    ids.map((id, n) => {
      const item: Record<string, unknown> = { ...entry("x"), prompt: `p${n}` };
      if (id === undefined) delete item.id;
      else item.id = id;
      return item;
    });

  const cases: [string, unknown[], number][] = [
    ["three entries without an id, the middle one", [undefined, undefined, undefined], 1],
    ["two entries sharing an id, the second", ["same", "same"], 1],
    ["two entries sharing an id, the first", ["same", "same", "other"], 0],
    ["ids that are not text", [5, null, { n: 1 }, ["a"]], 2],
  ];

  it.each(cases)("deletes only the chosen one of %s", async (_case, ids, chosen) => {
    const list = stored(ids);
    await start(structuredClone(list));
    await store.getState().loadEntries();
    store.getState().selectEntry(store.getState().entries[chosen]!);
    store.getState().removeEntry(store.getState().entries[chosen]!);
    const rest = list.filter((_item, n) => n !== chosen);
    expect(store.getState().entries).toEqual(rest);
    expect(store.getState().selectedEntry).toBeNull();
    expect(saved).toEqual([rest]);
  });

  it.each(cases)(
    "updates only the chosen one of %s, again and again",
    async (_case, ids, chosen) => {
      const list = stored(ids);
      await start(structuredClone(list));
      await store.getState().loadEntries();
      const picked = store.getState().entries[chosen]!;
      store.getState().selectEntry(picked);
      store.getState().updateEntry(picked, { prompt: "first" });
      // the object held before the update still names the same entry
      store.getState().updateEntry(picked, { duration: "10" });
      const expected = list.map((item, n) =>
        n === chosen ? { ...item, prompt: "first", duration: "10" } : item,
      );
      expect(store.getState().entries).toEqual(expected);
      expect(store.getState().selectedEntry).toBe(store.getState().entries[chosen]);
      expect(saved.at(-1)).toEqual(expected);
    },
  );

  it("keeps entries without ids or with shared ones when a run ends before the file is read", async () => {
    const list = stored([undefined, "same", "same", undefined]);
    await start();
    const answer = deferred();
    bridge.on("load_history", () => answer.promise);
    const loading = store.getState().loadEntries();
    const made = [entry("same"), { ...entry("x"), id: undefined } as unknown as HistoryEntry];
    for (const item of made) store.getState().addEntry(item);
    answer.resolve(structuredClone(list));
    await loading;
    await flush();
    expect(store.getState().entries).toEqual([made[1], made[0], ...list]);
    expect(saved.at(-1)).toEqual([made[1], made[0], ...list]);
  });
});

describe("loading the history", () => {
  it("takes the stored list as it is", async () => {
    await start([entry("b"), entry("a")]);
    await store.getState().loadEntries();
    expect(ids(store.getState().entries)).toEqual(["b", "a"]);
  });

  const KEPT = "/config/com.holmquarry.trevane/history.unreadable-20250314T093107Z.json";

  it.each([
    ["null", null, []],
    ["an object holding the list", { entries: [entry("a")] }, []],
    ["a text", "oops", []],
    ["a list with items that are not entries", [null, 3, entry("a"), ["x"]], ["a"]],
  ])(
    "keeps %s aside and saves new entries to a fresh list with the entries it held",
    async (_label, stored, carried) => {
      await start(stored);
      bridge.on("keep_history_aside", () => KEPT);
      await store.getState().loadEntries();
      expect(store.getState()).toMatchObject({ loadError: NOT_A_LIST, keptFile: KEPT });
      expect(ids(store.getState().entries)).toEqual(carried);
      // the fresh file is started at once
      expect(saved.map(ids)).toEqual([carried]);

      store.getState().addEntry(entry("new"));
      store.getState().updateEntry(store.getState().entries[0]!, { prompt: "pan" });
      expect(saved.map(ids).slice(1)).toEqual([
        ["new", ...carried],
        ["new", ...carried],
      ]);
      expect(saved.at(-1)![0]).toMatchObject({ prompt: "pan" });
      // the file is looked at and moved once; the notice stays
      expect(bridge.commandNames().filter((c) => c !== "save_history")).toEqual([
        "load_history",
        "keep_history_aside",
      ]);
      expect(store.getState()).toMatchObject({ loadError: NOT_A_LIST, keptFile: KEPT });
    },
  );

  it("keeps a file that does not parse aside, and saves a run made meanwhile once", async () => {
    await start();
    const answer = deferred();
    bridge.on("load_history", () => answer.promise);
    bridge.on("keep_history_aside", () => KEPT);
    const loading = store.getState().loadEntries();
    store.getState().addEntry(entry("new"));
    answer.reject(new Error("Failed to parse history: expected value at line 1 column 1"));
    await loading;
    await flush();
    expect(store.getState()).toMatchObject({
      loadError: "Failed to parse history: expected value at line 1 column 1",
      keptFile: KEPT,
    });
    expect(saved.map(ids)).toEqual([["new"]]);
  });

  it("keeps entries made before the stored list arrived, in front", async () => {
    await start();
    const answer = deferred();
    bridge.on("load_history", () => answer.promise);
    const loading = store.getState().loadEntries();
    store.getState().addEntry(entry("new"));
    answer.resolve([entry("old")]);
    await loading;
    await flush();
    expect(ids(store.getState().entries)).toEqual(["new", "old"]);
    expect(saved.map(ids)).toEqual([["new", "old"]]);
  });

  it("leaves the list as it was and saves nothing when the file cannot be moved aside", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await start();
    bridge.on("load_history", () => {
      throw new Error("Failed to parse history: expected value at line 1 column 1");
    });
    bridge.on("keep_history_aside", () => {
      throw new Error("Failed to keep history aside: Permission denied (os error 13)");
    });
    await store.getState().loadEntries();
    expect(store.getState()).toMatchObject({
      entries: [],
      loadError: "Failed to parse history: expected value at line 1 column 1",
      keptFile: null,
    });
    store.getState().addEntry(entry("new"));
    await flush();
    expect(saved).toEqual([]);
    expect(log).toHaveBeenCalledWith(
      "Failed to keep history aside:",
      "Failed to keep history aside: Permission denied (os error 13)",
    );
  });

  it("never overwrites what it could neither read nor move, and saves once a read succeeds", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await start();
    let readable = false;
    bridge.on("load_history", () => {
      if (!readable) throw new Error("Failed to read history: not a regular file");
      return [entry("stored")];
    });
    // a FIFO or a device stays where it is
    bridge.on("keep_history_aside", () => null);
    await store.getState().loadEntries();

    store.getState().addEntry(entry("first"));
    await flush();
    expect(saved).toHaveLength(0);
    expect(log).toHaveBeenCalledWith(
      "Failed to persist history:",
      "Failed to read history: not a regular file",
    );

    readable = true;
    store.getState().addEntry(entry("second"));
    await flush();
    expect(store.getState().loadError).toBeNull();
    expect(ids(store.getState().entries)).toEqual(["second", "first", "stored"]);
    expect(saved.map(ids)).toEqual([["second", "first", "stored"]]);
  });
});
