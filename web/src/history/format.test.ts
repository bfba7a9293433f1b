import { describe, expect, it } from "vitest";
import { historyEntry } from "../test/testEntries";
import type { HistoryEntry } from "../types/history";
import { resultVideos } from "./entryFields";
import { entryFacts, entrySummary, entryTime } from "./format";

const odd = (fields: Record<string, unknown>) => historyEntry(fields as Partial<HistoryEntry>);
const result = historyEntry().results[0]!;

describe("the time of an entry", () => {
  it.each<[string, unknown, string]>([
    [
      "an ISO time",
      "2025-03-14T09:31:07.412Z",
      new Date("2025-03-14T09:31:07.412Z").toLocaleString(),
    ],
    ["milliseconds since 1970", 1741944667412, new Date(1741944667412).toLocaleString()],
    ["NaN as text", "NaN", "Unknown date"],
    ["null as text", "null", "Unknown date"],
    ["null", null, "Unknown date"],
    ["nothing", undefined, "Unknown date"],
    ["blank text", "  ", "Unknown date"],
    ["garbage", "yesterday-ish", "Unknown date"],
    ["300 unbroken characters", "2".repeat(300), "Unknown date"],
    ["a number past any date", 1e300, "Unknown date"],
    ["NaN", Number.NaN, "Unknown date"],
    ["an object", { at: 1 }, "Unknown date"],
  ])("reads %s as %j", (_case, timestamp, shown) => {
    expect(entryTime(odd({ timestamp }))).toBe(shown);
  });
});

describe("seconds and sizes of a result", () => {
  it.each<[string, unknown, unknown, number | undefined, number | undefined]>([
    ["plain values", 61.4, 12.3, 61.4, 12.3],
    ["zero", 0, 0, 0, 0],
    ["a day and a terabyte", 86_400, 1_048_576, 86_400, 1_048_576],
    ["negative values", -3, -5, undefined, undefined],
    ["huge values", 1e300, 1e21, undefined, undefined],
    ["just past a day and a terabyte", 86_401, 1_048_577, undefined, undefined],
    ["values that are not finite", Number.POSITIVE_INFINITY, Number.NaN, undefined, undefined],
    ["texts", "61", "12.3", undefined, undefined],
  ])("keeps only sane ones of %s", (_case, elapsedSeconds, sizeMb, seconds, size) => {
    const [video] = resultVideos(odd({ results: [{ ...result, elapsedSeconds, sizeMb }] }));
    expect(video).toMatchObject({ videoPath: result.videoPath });
    expect([video!.elapsedSeconds, video!.sizeMb]).toEqual([seconds, size]);
  });
});

describe("the row's summary", () => {
  const noFile = { model: "balanced", elapsedSeconds: 1, sizeMb: 1 };
  it.each<[string, unknown[], string]>([
    ["one result", [result], "BALANCED · 1 result"],
    ["two results", [result, result], "BALANCED · 2 results"],
    [
      "results that name no file, which are not shown",
      [noFile, { videoPath: "" }],
      "BALANCED · 0 results",
    ],
    ["one shown result among odd ones", [null, "x", noFile, result], "BALANCED · 1 result"],
  ])("counts the results shown: %s", (_case, results, summary) => {
    expect(entrySummary(odd({ results }))).toBe(summary);
  });
});

describe("the detail's facts", () => {
  it.each<[string, unknown, string]>([
    ["a text duration", "5", "Models: BALANCED · Duration: 5s · Prompt: (default)"],
    ["a number", 10, "Models: BALANCED · Duration: 10s · Prompt: (default)"],
    ["a padded text", " 10 ", "Models: BALANCED · Duration: 10s · Prompt: (default)"],
    ["a negative one", "-1", "Models: BALANCED · Prompt: (default)"],
    ["zero", 0, "Models: BALANCED · Prompt: (default)"],
    ["a huge one", "1e21", "Models: BALANCED · Prompt: (default)"],
    ["more than a day", 86_401, "Models: BALANCED · Prompt: (default)"],
    ["not finite", "Infinity", "Models: BALANCED · Prompt: (default)"],
    ["a word", "five", "Models: BALANCED · Prompt: (default)"],
    ["nothing", null, "Models: BALANCED · Prompt: (default)"],
  ])("leaves out a duration that is not sane: %s", (_case, duration, facts) => {
    expect(entryFacts(odd({ duration }))).toBe(facts);
  });
});
