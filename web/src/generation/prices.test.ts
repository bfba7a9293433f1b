import { describe, expect, it } from "vitest";
import { computeCost, formatCredits } from "./prices";

describe("computeCost", () => {
  it.each([
    ["fast", "5", null, 2],
    ["fast", "10", null, 4],
    ["balanced", "5", null, 3],
    ["balanced", "10", null, 5],
    ["cinematic", "5", null, 4],
    ["cinematic", "10", null, 6],
    ["cinematic-pro", "5", null, 6],
    ["cinematic-pro", "10", null, 10],
    ["balanced", "10", "topaz", 6],
    ["cinematic", "5", "crystal", 5],
    ["fast", "5", "bytedance", 3],
    ["fast", "5", "realesrgan", 3],
    ["fast", "7", null, 2],
    ["kling", "5", "topaz", 1],
    ["kling", "5", null, 0],
    ["balanced", "5", "unknown-upscaler", 3],
    ["toString", "5", "constructor", 0],
  ])("%s at %s s with upscaler %s costs %i", (model, duration, upscaler, cost) => {
    expect(computeCost(model, duration, upscaler)).toBe(cost);
  });
});

describe("formatCredits", () => {
  it.each([
    [1, "1 credit"],
    [0, "0 credits"],
    [6, "6 credits"],
    [2, "2 credits"],
  ])("%i reads %s", (n, text) => {
    expect(formatCredits(n)).toBe(text);
  });
});
