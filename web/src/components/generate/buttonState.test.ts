import { describe, expect, it } from "vitest";
import type { GenerateStep } from "../../stores/generateStore";
import { generateButtonState } from "./buttonState";

const both = true;

describe("generate button", () => {
  it.each([
    // step, both clips, signed in, credits, cost → label, regenerate icon, disabled
    ["idle", both, true, 10, 3, "Generate Transition", false, false],
    ["idle", false, true, 10, 3, "Generate Transition", false, true],
    ["idle", both, false, 0, 3, "Sign In to Generate", false, true],
    ["idle", both, true, 2, 3, "Need 3 Credits", false, true],
    ["idle", both, true, 0, 1, "Need 1 Credits", false, true],
    ["idle", both, true, 3, 3, "Generate Transition", false, false],
    ["extracting", both, true, 10, 3, "Generating...", false, true],
    ["generating", both, false, 0, 3, "Generating...", false, true],
    ["downloading", both, true, 10, 3, "Generating...", false, true],
    ["upscaling", both, true, 10, 3, "Generating...", false, true],
    ["complete", both, true, 10, 3, "Regenerate", true, false],
    ["failed", both, true, 10, 3, "Regenerate", true, false],
    ["failed", both, false, 0, 3, "Sign In to Generate", false, true],
    ["failed", both, true, 1, 3, "Need 3 Credits", false, true],
    ["complete", both, true, 1, 3, "Need 3 Credits", false, true],
    ["complete", false, true, 10, 3, "Regenerate", true, true],
  ] as [GenerateStep, boolean, boolean, number, number, string, boolean, boolean][])(
    "%s, clips %s, signed in %s, %i credits for %i: %s",
    (step, hasBothClips, signedIn, credits, cost, label, finished, disabled) => {
      expect(generateButtonState({ step, hasBothClips, signedIn, credits, cost })).toEqual({
        label,
        finished,
        disabled,
      });
    },
  );
});
