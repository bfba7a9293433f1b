import type { GenerateStep } from "../../stores/generateStore";
import { isRunActive } from "../../stores/generateStore";

export interface ButtonInputs {
  step: GenerateStep;
  hasBothClips: boolean;
  signedIn: boolean;
  credits: number;
  cost: number;
}

export interface ButtonState {
  label: string;
  /** The label is "Regenerate" (a finished run that can go again), shown with its own icon. */
  finished: boolean;
  disabled: boolean;
}

/** The generate button's text (first rule that holds) and when it cannot be pressed. */
export function generateButtonState({
  step,
  hasBothClips,
  signedIn,
  credits,
  cost,
}: ButtonInputs): ButtonState {
  const running = isRunActive(step);
  const enough = credits >= cost;
  const ended = step === "complete" || step === "failed";
  const label = running
    ? "Generating..."
    : !signedIn
      ? "Sign In to Generate"
      : !enough
        ? `Need ${cost} Credits`
        : ended
          ? "Regenerate"
          : "Generate Transition";
  return {
    label,
    finished: label === "Regenerate",
    disabled: !hasBothClips || running || !signedIn || !enough,
  };
}
