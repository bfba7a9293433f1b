import { create } from "zustand";
import * as api from "../platform/backendApi";
import type { HistoryEntry } from "../types/history";

export interface HistoryState {
  entries: HistoryEntry[];
  selectedEntry: HistoryEntry | null;
  /** Why the last read of history.json failed; null once a read succeeded (or none was made). */
  loadError: string | null;

  addEntry: (entry: HistoryEntry) => void;
  updateEntry: (id: string, patch: Partial<HistoryEntry>) => void;
  selectEntry: (entry: HistoryEntry | null) => void;
  removeEntry: (id: string) => void;
  loadEntries: () => Promise<void>;
}

type ReadResult = { ok: true; entries: HistoryEntry[] } | { ok: false; error: string };

// Whether history.json has been read into memory. Until it has, writing the list would replace
// entries in the file that this run never saw, so saves wait for a successful read.
let fileRead = false;
let pendingRead: Promise<ReadResult> | null = null;

// Saves are started without waiting for earlier ones, so they may finish out of order.
let savesStarted = 0;
let newestSaved = 0;

export const NOT_A_LIST = "Failed to read history: the file does not hold a list of entries";

// The page writes the list back whole, so it may only keep a value it can write back unchanged:
// a list of entry objects. Anything else counts as unreadable and is never saved over.
function asEntryList(value: unknown): HistoryEntry[] | null {
  if (!Array.isArray(value)) return null;
  const isEntry = (item: unknown) =>
    typeof item === "object" && item !== null && !Array.isArray(item);
  return value.every(isEntry) ? (value as HistoryEntry[]) : null;
}

function readFile(): Promise<ReadResult> {
  pendingRead ??= api
    .loadHistory()
    .then(
      (value): ReadResult => {
        const entries = asEntryList(value);
        return entries ? { ok: true, entries } : { ok: false, error: NOT_A_LIST };
      },
      (error: unknown): ReadResult => ({ ok: false, error: String(error) }),
    )
    .then((result) => {
      pendingRead = null;
      historyStore.setState({ loadError: result.ok ? null : result.error });
      if (result.ok) {
        const { entries } = historyStore.getState();
        if (fileRead) {
          historyStore.setState({ entries: result.entries });
        } else {
          // Entries made before the file answered are newer than anything stored.
          const stored = new Set(result.entries.map((entry) => entry.id));
          const fresh = entries.filter((entry) => !stored.has(entry.id));
          historyStore.setState({ entries: [...fresh, ...result.entries] });
          fileRead = true;
        }
      }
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
    if (result.ok) startSave(historyStore.getState().entries);
    else console.error("Failed to persist history:", result.error);
  });
}

export const historyStore = create<HistoryState>()((set, get) => ({
  entries: [],
  selectedEntry: null,
  loadError: null,

  addEntry: (entry) => {
    set({ entries: [entry, ...get().entries] });
    persistHistory(get().entries);
  },

  updateEntry: (id, patch) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.map((entry) => (entry.id === id ? { ...entry, ...patch } : entry)),
      selectedEntry: selectedEntry?.id === id ? { ...selectedEntry, ...patch } : selectedEntry,
    });
    persistHistory(get().entries);
  },

  selectEntry: (entry) => set({ selectedEntry: entry }),

  removeEntry: (id) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.filter((entry) => entry.id !== id),
      selectedEntry: selectedEntry?.id === id ? null : selectedEntry,
    });
    persistHistory(get().entries);
  },

  loadEntries: async () => {
    await readFile();
  },
}));
