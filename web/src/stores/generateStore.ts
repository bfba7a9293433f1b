import { create } from "zustand";

export type GenerateStep =
  "idle" | "extracting" | "generating" | "downloading" | "upscaling" | "complete" | "failed";

export interface GenerateFields {
  step: GenerateStep;
}

export interface GenerateState extends GenerateFields {
  reset: () => void;
}

export const initialGenerateState: GenerateFields = {
  step: "idle",
};

export const generateStore = create<GenerateState>()((set) => ({
  ...initialGenerateState,
  reset: () => set({ ...initialGenerateState }),
}));

/** A run is in progress while its step is one of the working steps. */
export function isRunActive(step: GenerateStep): boolean {
  return (
    step === "extracting" || step === "generating" || step === "downloading" || step === "upscaling"
  );
}
