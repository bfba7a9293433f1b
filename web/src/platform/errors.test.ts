import { describe, expect, it } from "vitest";
import { errorText, type ErrorTextOptions } from "./errors";

const prefixed: ErrorTextOptions = { errorPrefix: "Error: " };
const fixed: ErrorTextOptions = { fallback: "Verification failed" };
const shell = { message: "Not found" };

describe("text of a rejection", () => {
  it.each([
    // rejection, options → text
    ["Disk full", {}, "Disk full"],
    [new Error("Upscale failed on server"), {}, "Upscale failed on server"],
    [new TypeError("Failed to fetch"), {}, "Failed to fetch"],
    [shell, {}, "Not found"],
    [{ message: 404 }, {}, "[object Object]"],
    [42, {}, "42"],
    [undefined, {}, "undefined"],
    ["Disk full", prefixed, "Disk full"],
    [new Error("Upscale failed on server"), prefixed, "Error: Upscale failed on server"],
    [new Error(""), prefixed, "Error: "],
    [shell, prefixed, "Not found"],
    [null, prefixed, "null"],
    ["Disk full", fixed, "Verification failed"],
    ["", fixed, "Verification failed"],
    [new Error("Invalid token"), fixed, "Invalid token"],
    [shell, fixed, "Verification failed"],
    [undefined, fixed, "Verification failed"],
  ] as [unknown, ErrorTextOptions, string][])("%o with %o: %j", (reason, options, text) => {
    expect(errorText(reason, options)).toBe(text);
  });
});
