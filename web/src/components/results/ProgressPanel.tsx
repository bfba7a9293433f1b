import { Fragment } from "react";
import { Check, LoaderCircle, X } from "lucide-react";
import type { GenerateStep, ModelStatus } from "../../stores/generateStore";
import { formatElapsed, useElapsedTicker } from "./elapsedTicker";

interface ProgressStep {
  step: GenerateStep;
  label: string;
}

export const progressSteps: ProgressStep[] = [
  { step: "extracting", label: "Extract Frames" },
  { step: "generating", label: "Generate" },
  { step: "downloading", label: "Download" },
];

export const progressStepsWithUpscale: ProgressStep[] = [
  ...progressSteps,
  { step: "upscaling", label: "Upscale" },
];

const stepIndexTable: Partial<Record<GenerateStep, number>> = {
  idle: -1,
  extracting: 0,
  generating: 1,
  downloading: 2,
  upscaling: 3,
  complete: 4,
  failed: -1,
};

export function stepIndex(step: GenerateStep | null | undefined): number {
  return (step && stepIndexTable[step]) ?? -1;
}

const modelStatusLabels: Record<string, string> = {
  submitting: "Submitting...",
  polling: "Generating...",
  downloading: "Downloading...",
  done: "Done",
};

const statusLines: Partial<Record<GenerateStep, string>> = {
  extracting: "Extracting frames from clips...",
  generating: "Trevane is generating...",
  downloading: "Downloading result...",
  upscaling: "Upscaling video...",
  complete: "Complete!",
};

type StepState = "done" | "current" | "failed" | "waiting";

export interface ProgressPanelProps {
  step: GenerateStep;
  error: string | null;
  startTime: number | null;
  upscaleEnabled: boolean;
  modelStatus: ModelStatus | null;
  failedAtStep: GenerateStep | null;
}

const circleClass: Record<StepState, string> = {
  done: "border-success bg-success/15 text-success",
  current: "border-accent bg-accent/15 text-accent",
  failed: "border-error bg-error/15 text-error",
  waiting: "border-border text-text-muted",
};

const labelClass: Record<StepState, string> = {
  done: "text-success",
  current: "text-accent",
  failed: "text-text-muted",
  waiting: "text-text-muted",
};

/** The steps of the run, the state of the remote work and the time so far. */
export function ProgressPanel({
  step,
  error,
  startTime,
  upscaleEnabled,
  modelStatus,
  failedAtStep,
}: ProgressPanelProps) {
  const steps = upscaleEnabled ? progressStepsWithUpscale : progressSteps;
  const current = stepIndex(step);
  const failedIndex = stepIndex(failedAtStep);
  const active = step !== "idle" && step !== "complete" && step !== "failed";
  const elapsed = useElapsedTicker(startTime, active);

  const stateAt = (position: number): StepState => {
    if (current > position || step === "complete") return "done";
    if (current === position && step !== "failed") return "current";
    if (step === "failed" && failedIndex === position) return "failed";
    return "waiting";
  };

  const showModelStatus = modelStatus && (step === "generating" || step === "downloading");
  const statusLine = step === "failed" ? error || "Generation failed" : (statusLines[step] ?? "");

  return (
    <section
      aria-label="Progress"
      className="flex flex-col gap-4 rounded-xl border border-border bg-surface p-4"
    >
      <ol className="flex items-center gap-2">
        {steps.map(({ step: id, label }, position) => {
          const state = stateAt(position);
          return (
            <Fragment key={id}>
              {position > 0 && (
                <li
                  aria-hidden
                  className={`h-px flex-1 ${stateAt(position - 1) === "done" ? "bg-success/40" : "bg-border"}`}
                />
              )}
              <li className="flex items-center gap-2" data-state={state} aria-label={label}>
                <span
                  className={`flex size-8 shrink-0 items-center justify-center rounded-full border-2 text-xs ${circleClass[state]}`}
                >
                  {state === "done" && <Check className="size-4" aria-hidden />}
                  {state === "current" && (
                    <LoaderCircle className="size-4 animate-spin" aria-hidden />
                  )}
                  {state === "failed" && <X className="size-4" aria-hidden />}
                  {state === "waiting" && position + 1}
                </span>
                <span className={`text-sm whitespace-nowrap ${labelClass[state]}`}>{label}</span>
              </li>
            </Fragment>
          );
        })}
      </ol>

      {showModelStatus && (
        <div className="flex items-center justify-between rounded-lg bg-bg px-3 py-2 text-sm">
          <span className="flex items-center gap-2">
            {modelStatus.status === "done" ? (
              <Check className="size-4 text-success" aria-hidden />
            ) : (
              <LoaderCircle className="size-4 animate-spin text-accent" aria-hidden />
            )}
            {modelStatusLabels[modelStatus.status] ?? modelStatus.status}
          </span>
          {modelStatus.status === "done" && !!modelStatus.elapsed && (
            <span className="text-success tabular-nums">{Math.round(modelStatus.elapsed)}s</span>
          )}
        </div>
      )}

      <div className="flex items-center justify-between gap-4 text-sm">
        <span
          role="status"
          className={`min-w-0 break-words ${step === "failed" ? "text-error" : "text-text-muted"}`}
        >
          {statusLine}
        </span>
        {active && (
          <span className="shrink-0 text-text-muted tabular-nums">{formatElapsed(elapsed)}</span>
        )}
      </div>
    </section>
  );
}
