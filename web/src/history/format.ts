import type { HistoryEntry } from "../types/history";
import { modelsOf, resultsOf } from "./entryFields";

// What Date's toLocaleString() shows, from one formatter: each call of that makes a formatter of
// its own, and a scrolled History list formats its rows over and over.
const dateTimeFormat = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "numeric",
  minute: "numeric",
  second: "numeric",
});

/** The entry's time in the web view's default locale form of date and time. */
export function localDateTime(timestamp: string): string {
  const time = new Date(timestamp);
  return Number.isNaN(time.getTime()) ? String(timestamp ?? "") : dateTimeFormat.format(time);
}

const modelList = (entry: HistoryEntry) =>
  modelsOf(entry)
    .map((model) => String(model).toUpperCase())
    .join(", ");

// An entry without models (an old or hand-edited file) leaves their part out.
const withModels = (entry: HistoryEntry, label: string, rest: string) => {
  const models = modelList(entry);
  return models ? `${label}${models} · ${rest}` : rest;
};

/** The list row's second line: BALANCED · 1 result — "slow pan". */
export function entrySummary(entry: HistoryEntry): string {
  const count = resultsOf(entry).length;
  const results = `${count} result${count === 1 ? "" : "s"}`;
  const prompt = entry.prompt ? ` — "${entry.prompt}"` : "";
  return withModels(entry, "", `${results}${prompt}`);
}

/** The detail's line under its heading: Models: BALANCED · Duration: 5s · Prompt: (default). */
export function entryFacts(entry: HistoryEntry): string {
  return withModels(
    entry,
    "Models: ",
    `Duration: ${entry.duration}s · Prompt: ${entry.prompt || "(default)"}`,
  );
}
