import type { HistoryEntry } from "../types/history";
import { modelsOf, resultsOf, textOf } from "./entryFields";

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

/** Said in place of the time of an entry that has none. */
export const UNKNOWN_TIME = "Unknown date";

/**
 * The entry's time in the web view's default locale form of date and time; a text that is not a
 * time is shown as it is, and anything else (nothing, a list) gives null.
 */
export function localDateTime(timestamp: unknown): string | null {
  if (typeof timestamp !== "string" && typeof timestamp !== "number") return null;
  const time = new Date(timestamp);
  if (!Number.isNaN(time.getTime())) return dateTimeFormat.format(time);
  return typeof timestamp === "string" && timestamp.trim() ? timestamp : null;
}

/** The entry's time, or `UNKNOWN_TIME`. */
export const entryTime = (entry: HistoryEntry): string =>
  localDateTime(entry.timestamp) ?? UNKNOWN_TIME;

const modelList = (entry: HistoryEntry) =>
  modelsOf(entry)
    .map((model) => model.toUpperCase())
    .join(", ");

/** The list row's second line: BALANCED · 1 result — "slow pan". */
export function entrySummary(entry: HistoryEntry): string {
  const count = resultsOf(entry).length;
  const results = `${count} result${count === 1 ? "" : "s"}`;
  const prompt = textOf(entry.prompt);
  return [modelList(entry), `${results}${prompt ? ` — "${prompt}"` : ""}`]
    .filter(Boolean)
    .join(" · ");
}

function durationOf(entry: HistoryEntry): string {
  const { duration } = entry as { duration: unknown };
  if (typeof duration === "number" && Number.isFinite(duration)) return String(duration);
  return textOf(duration).trim();
}

/**
 * The detail's line under its heading: Models: BALANCED · Duration: 5s · Prompt: (default). An
 * entry without models or a duration (an old or hand-edited file) leaves that part out.
 */
export function entryFacts(entry: HistoryEntry): string {
  const models = modelList(entry);
  const duration = durationOf(entry);
  return [
    models && `Models: ${models}`,
    duration && `Duration: ${duration}s`,
    `Prompt: ${textOf(entry.prompt) || "(default)"}`,
  ]
    .filter(Boolean)
    .join(" · ");
}
