import { CircleAlert, Clock, Coins, ShieldAlert, WifiOff } from "lucide-react";
import { describe, expect, it } from "vitest";
import { classifyError } from "./classifyError";

const serviceBusy = ["credits", "Service temporarily unavailable", Clock, "Try again", "retry"];
const noCredits = ["credits", "Not enough credits", Coins, "Buy credits", "link", "credits"];
const signIn = ["auth", "Session expired", ShieldAlert, "Go to Settings", "link", "settings"];
const network = ["network", "Connection problem", WifiOff, "Retry", "retry"];
const tooLong = ["timeout", "Generation took too long", Clock, "Try again", "retry"];
const content = ["content", "Model couldn't process this", CircleAlert, "Try again", "retry"];
const unknown = ["unknown", "Something went wrong", CircleAlert, "Try again", "retry"];

describe("classifyError", () => {
  it.each([
    ["Service Temporarily Unavailable", serviceBusy],
    ["Kling account balance not enough", serviceBusy],
    ["Error: Model balanced is not supported", serviceBusy],
    ["Insufficient credits: need 5, have 3. Purchase more in Settings.", noCredits],
    ["Unauthorized", signIn],
    ["Server error 401: bad token", signIn],
    ["request UNAUTHORIZED", signIn],
    ["Session expired — please sign in again in Settings.", signIn],
    ["Not signed in. Go to Settings to sign in.", signIn],
    ["Download failed: network unreachable", network],
    ["TypeError: Failed to fetch", network],
    ["Upload failed: Failed to connect to host", network],
    ["Generate request failed: operation timeout", network],
    ["connect ECONNREFUSED 127.0.0.1:443", network],
    ["Error: Generation timed out after 10 minutes", tooLong],
    ["Error: Upscale timed out after 10 minutes", tooLong],
    ["Error: Image tail is not supported for this model", content],
    ["Error: model is not supported", content],
    ["Error: Invalid image dimensions", content],
    ["Error: content policy violation", content],
    ["FFmpeg error: moov atom not found", unknown],
    ["", unknown],
  ])("%j gets its advice", (text, [category, title, icon, label, kind, href]) => {
    const advice = classifyError(text as string);
    expect(advice).toMatchObject({ category, title, icon, action: { label, kind } });
    expect(advice.hint).not.toBe("");
    if (kind === "link") expect(advice.action).toMatchObject({ href });
  });

  it("gives each rule its own hint", () => {
    expect(classifyError("timed out").hint).toBe(
      "The model took longer than expected. Try again — it's often faster on a second attempt.",
    );
    expect(classifyError("insufficient credits").hint).toBe(
      "You don't have enough credits for this generation.",
    );
  });
});
