import { create } from "zustand";
import * as api from "../platform/backendApi";
import type { HistoryEntry } from "../types/history";

export interface HistoryState {
  entries: HistoryEntry[];
  selectedEntry: HistoryEntry | null;
  /** Why history.json could not be used as the list; null once a read succeeded (or none was made). */
  loadError: string | null;
  /** Where that history.json was moved, unchanged; new runs then go to a fresh file. */
  keptFile: string | null;

  addEntry: (entry: HistoryEntry) => void;
  /** Merges `patch` into that one entry (and the selection when it is that entry). */
  updateEntry: (entry: HistoryEntry, patch: Partial<HistoryEntry>) => void;
  selectEntry: (entry: HistoryEntry | null) => void;
  /** Drops that one entry; no file on disk is touched. */
  removeEntry: (entry: HistoryEntry) => void;
  loadEntries: () => Promise<void>;
}

// A read gives the list to go on with: the stored one, or, when the file could not be used and
// was moved aside (`keptFile`), the entries that could be taken from it, with the reason.
type ReadResult =
  | { ok: true; entries: HistoryEntry[]; keptFile: string | null; error: string | null }
  | { ok: false; error: string };

// Whether history.json has been read into memory (or moved aside). Until it has, writing the
// list would replace entries in the file that this run never saw, so saves wait for that.
let fileRead = false;
let pendingRead: Promise<ReadResult> | null = null;

// Saves are started without waiting for earlier ones, so they may finish out of order.
let savesStarted = 0;
let newestSaved = 0;

// Which entry an object is. Ids in the file are unique only for entries this page wrote (an older
// or edited file may hold none, or the same one twice), so the page tells entries apart by the
// object it read, and an update hands the key on to the object that replaces it.
const keys = new WeakMap<HistoryEntry, number>();
let lastKey = 0;

/** The entry's key for this page's lifetime: the same for every version of one entry. */
export function entryKey(entry: HistoryEntry): number {
  let key = keys.get(entry);
  if (key === undefined) {
    key = ++lastKey;
    keys.set(entry, key);
  }
  return key;
}

const sameEntry = (a: HistoryEntry | null, b: HistoryEntry) =>
  a !== null && entryKey(a) === entryKey(b);

/** The entry as it stands in the list now (after any updates), or null once it is gone. */
export function currentEntry(entry: HistoryEntry): HistoryEntry | null {
  return historyStore.getState().entries.find((item) => sameEntry(item, entry)) ?? null;
}

export const NOT_A_LIST = "Failed to read history: the file does not hold a list of entries";

const isEntry = (item: unknown) =>
  typeof item === "object" && item !== null && !Array.isArray(item);

// The page writes the list back whole, so it may only keep a value it can write back unchanged:
// a list of entry objects. Anything else is moved aside before the first save.
function asEntryList(value: unknown): HistoryEntry[] | null {
  return Array.isArray(value) && value.every(isEntry) ? (value as HistoryEntry[]) : null;
}

async function readStoredList(): Promise<ReadResult> {
  let value: unknown = null;
  let error: string;
  try {
    value = await api.loadHistory();
    const entries = asEntryList(value);
    if (entries) return { ok: true, entries, keptFile: null, error: null };
    error = NOT_A_LIST;
  } catch (reason) {
    error = String(reason);
  }
  // Moved aside as it is, nothing in it is lost; the entries a list held carry on in the fresh
  // file. With nothing moved (no regular file there), saves go on waiting for a good read.
  try {
    const keptFile = await api.keepHistoryAside();
    if (keptFile === null) return { ok: false, error };
    const carried = Array.isArray(value) ? (value.filter(isEntry) as HistoryEntry[]) : [];
    return { ok: true, entries: carried, keptFile, error };
  } catch (reason) {
    console.error("Failed to keep history aside:", reason);
    return { ok: false, error };
  }
}

function readFile(): Promise<ReadResult> {
  pendingRead ??= readStoredList().then((result) => {
    pendingRead = null;
    if (!result.ok) {
      historyStore.setState({ loadError: result.error });
      return result;
    }
    historyStore.setState({ loadError: result.error, keptFile: result.keptFile });
    const { entries } = historyStore.getState();
    if (fileRead) {
      historyStore.setState({ entries: result.entries });
    } else {
      // Entries made before the file answered are newer than anything stored, and were never
      // saved (saves wait for the read): all of them go in front, whatever their ids.
      historyStore.setState({ entries: [...entries, ...result.entries] });
      fileRead = true;
    }
    // The old file is gone: the list starts the fresh one at once.
    if (result.keptFile !== null) startSave(historyStore.getState().entries);
    return result;
  });
  return pendingRead;
}

function startSave(list: HistoryEntry[]): void {
  const seq = ++savesStarted;
  api.saveHistory(list).then(
    () => {
      if (seq > newestSaved) {
        newestSaved = seq;
      } else if (savesStarted === newestSaved) {
        // An older list landed after a newer one and nothing newer is on its way: write again.
        startSave(historyStore.getState().entries);
      }
    },
    (error: unknown) => console.error("Failed to persist history:", error),
  );
}

/** Saves the whole list without waiting; a failure only reaches the console. */
function persistHistory(list: HistoryEntry[]): void {
  if (fileRead) {
    startSave(list);
    return;
  }
  void readFile().then((result) => {
    if (!result.ok) console.error("Failed to persist history:", result.error);
    // after a move aside the read itself saved the list
    else if (result.keptFile === null) startSave(historyStore.getState().entries);
  });
}

export const historyStore = create<HistoryState>()((set, get) => ({
  entries: [],
  selectedEntry: null,
  loadError: null,
  keptFile: null,

  addEntry: (entry) => {
    set({ entries: [entry, ...get().entries] });
    persistHistory(get().entries);
  },

  updateEntry: (target, patch) => {
    const { entries, selectedEntry } = get();
    const key = entryKey(target);
    const updated = (entry: HistoryEntry) => {
      const next = { ...entry, ...patch };
      keys.set(next, key);
      return next;
    };
    let replaced: HistoryEntry | null = null;
    const list = entries.map((entry) =>
      sameEntry(entry, target) ? (replaced = updated(entry)) : entry,
    );
    set({
      entries: list,
      // the detail shows the same object as the list
      selectedEntry:
        selectedEntry && sameEntry(selectedEntry, target)
          ? (replaced ?? updated(selectedEntry))
          : selectedEntry,
    });
    persistHistory(get().entries);
  },

  selectEntry: (entry) => set({ selectedEntry: entry }),

  removeEntry: (target) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.filter((entry) => !sameEntry(entry, target)),
      selectedEntry: sameEntry(selectedEntry, target) ? null : selectedEntry,
    });
    persistHistory(get().entries);
  },

  loadEntries: async () => {
    await readFile();
  },
}));
