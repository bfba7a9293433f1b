import type { HistoryEntry } from "../types/history";
import { MAX_SECONDS, modelsOf, resultVideos, saneNumber, textOf } from "./entryFields";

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
 * The entry's time in the web view's default locale form of date and time; null for anything
 * that gives no real date ("NaN", "null", a list, nothing).
 */
export function localDateTime(timestamp: unknown): string | null {
  if (typeof timestamp !== "string" && typeof timestamp !== "number") return null;
  if (typeof timestamp === "string" && !timestamp.trim()) return null;
  const time = new Date(timestamp);
  return Number.isNaN(time.getTime()) ? null : dateTimeFormat.format(time);
}

/** The entry's time, or `UNKNOWN_TIME`. */
export const entryTime = (entry: HistoryEntry): string =>
  localDateTime(entry.timestamp) ?? UNKNOWN_TIME;

const modelList = (entry: HistoryEntry) =>
  modelsOf(entry)
    .map((model) => model.toUpperCase())
    .join(", ");

/** The list row's second line: BALANCED · 1 result — "slow pan"; it counts the results shown. */
export function entrySummary(entry: HistoryEntry): string {
  const count = resultVideos(entry).length;
  const results = `${count} result${count === 1 ? "" : "s"}`;
  const prompt = textOf(entry.prompt);
  return [modelList(entry), `${results}${prompt ? ` — "${prompt}"` : ""}`]
    .filter(Boolean)
    .join(" · ");
}

/** The duration in seconds when it is a sane one (more than 0, at most a day), as text. */
function durationOf(entry: HistoryEntry): string {
  const { duration } = entry as { duration: unknown };
  const text = typeof duration === "string" ? duration.trim() : "";
  const seconds = saneNumber(text ? Number(text) : duration, MAX_SECONDS);
  return seconds ? String(seconds) : "";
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
