import { useEffect, useRef } from "react";
import { useShallow } from "zustand/react/shallow";
import { CostBadge } from "../components/generate/CostBadge";
import { DropZone } from "../components/generate/DropZone";
import {
  GenerateButton,
  PromptField,
  SelectField,
  UpscaleSwitchRow,
} from "../components/generate/FormParts";
import { OnboardingOverlay } from "../components/generate/OnboardingOverlay";
import { generateButtonState } from "../components/generate/buttonState";
import {
  aspectRatioOptions,
  durationOptions,
  modelHints,
  modelOptions,
  upscaleTargetOptions,
} from "../components/generate/formOptions";
import { ErrorCard } from "../components/results/ErrorCard";
import { ProgressPanel } from "../components/results/ProgressPanel";
import { VideoResultCard } from "../components/results/VideoResultCard";
import { computeCost } from "../generation/prices";
import { runGeneration } from "../generation/runGeneration";
import { focusIsLost } from "../lib/focus";
import * as api from "../platform/backendApi";
import { accountStore } from "../stores/accountStore";
import { generateStore, type SessionResult } from "../stores/generateStore";
import { navigationStore } from "../stores/navigationStore";

const capitalise = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function openFolder(path: string): (() => void) | undefined {
  if (!path) return undefined;
  return () => void api.openFolder(path).catch(() => undefined);
}

function ResultCaption({ result, number }: { result: SessionResult; number: number }) {
  const parts = [`#${number}`, capitalise(result.model), `${result.duration}s`];
  if (result.prompt) parts.push(`“${result.prompt}”`);
  return <p className="truncate text-sm text-text-muted">{parts.join(" · ")}</p>;
}

function SessionResultBlock({
  result,
  number,
  captioned,
}: {
  result: SessionResult;
  number: number;
  captioned: boolean;
}) {
  const open = openFolder(result.outputDir);
  const { upscale } = result;
  return (
    <div className="flex flex-col gap-3">
      {captioned && <ResultCaption result={result} number={number} />}
      <VideoResultCard
        videoPath={result.videoPath}
        model={result.model}
        elapsedSeconds={result.elapsedSeconds}
        sizeMb={result.sizeMb}
        onOpenFolder={open}
      />
      {upscale && (
        <VideoResultCard
          videoPath={upscale.videoPath}
          model={`${upscale.model} · ${upscale.target.toUpperCase()} ${upscale.upscaler}`}
          elapsedSeconds={upscale.elapsedSeconds}
          onOpenFolder={open}
        />
      )}
    </div>
  );
}

export function GenerateView() {
  // Only the fields drawn here, so work the screen does not show (frames, paths) re-renders nothing.
  const form = generateStore(
    useShallow((s) => ({
      clipA: s.clipA,
      clipB: s.clipB,
      clipAPreview: s.clipAPreview,
      clipBPreview: s.clipBPreview,
      model: s.model,
      prompt: s.prompt,
      duration: s.duration,
      aspectRatio: s.aspectRatio,
      upscaleEnabled: s.upscaleEnabled,
      upscaleTarget: s.upscaleTarget,
      upscaler: s.upscaler,
      step: s.step,
      failedAtStep: s.failedAtStep,
      error: s.error,
      startTime: s.startTime,
      modelStatus: s.modelStatus,
      hasResult: s.result !== null,
      sessionResults: s.sessionResults,
      setClipA: s.setClipA,
      setClipB: s.setClipB,
      setModel: s.setModel,
      setPrompt: s.setPrompt,
      setDuration: s.setDuration,
      setAspectRatio: s.setAspectRatio,
      setUpscaleEnabled: s.setUpscaleEnabled,
      setUpscaleTarget: s.setUpscaleTarget,
      reset: s.reset,
    })),
  );
  const authToken = accountStore((s) => s.authToken);
  const credits = accountStore((s) => s.credits);
  const hasSeenOnboarding = accountStore((s) => s.hasSeenOnboarding);
  const dismissOnboarding = accountStore((s) => s.dismissOnboarding);
  const setView = navigationStore((s) => s.setView);
  const resultsRef = useRef<HTMLElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);

  const signedIn = authToken !== null;
  const balance = signedIn ? credits : 0;
  const upscaler = form.upscaleEnabled ? form.upscaler : null;
  const cost = computeCost(form.model, form.duration, upscaler);
  const button = generateButtonState({
    step: form.step,
    hasBothClips: !!form.clipA && !!form.clipB,
    signedIn,
    credits: balance,
    cost,
  });
  const showOnboarding = !hasSeenOnboarding && !signedIn;
  const results = form.sessionResults;

  // The welcome dialog took the focus with it: the screen's heading gets it, so that the next Tab
  // leads into the form.
  const onboardingWasShown = useRef(showOnboarding);
  useEffect(() => {
    if (onboardingWasShown.current && !showOnboarding && focusIsLost()) headingRef.current?.focus();
    onboardingWasShown.current = showOnboarding;
  }, [showOnboarding]);

  const { hasResult } = form;
  useEffect(() => {
    if (form.step === "complete" && hasResult) {
      resultsRef.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    }
  }, [form.step, hasResult]);

  return (
    <div className="relative min-h-full">
      {showOnboarding && (
        <OnboardingOverlay
          onGetStarted={() => {
            dismissOnboarding();
            setView("settings");
          }}
          onSkip={dismissOnboarding}
        />
      )}
      <div className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-6" inert={showOnboarding}>
        <header className="flex flex-wrap items-start justify-between gap-4">
          <div>
            <h1 ref={headingRef} tabIndex={-1} className="text-xl font-semibold">
              New Transition
            </h1>
            <p className="text-sm text-text-muted">
              Drop two clips or images to generate a transition
            </p>
          </div>
          <CostBadge
            model={form.model}
            duration={form.duration}
            upscaler={upscaler}
            balance={balance}
          />
        </header>

        <div className="grid grid-cols-2 gap-4">
          <DropZone
            label="Clip A"
            sublabel="Outgoing clip (last frame)"
            zoneId="clip-a"
            acceptsDrops={!showOnboarding}
            filePath={form.clipA}
            preview={form.clipAPreview}
            onDrop={form.setClipA}
          />
          <DropZone
            label="Clip B"
            sublabel="Incoming clip (first frame)"
            zoneId="clip-b"
            acceptsDrops={!showOnboarding}
            filePath={form.clipB}
            preview={form.clipBPreview}
            onDrop={form.setClipB}
          />
        </div>

        <PromptField value={form.prompt} onChange={form.setPrompt} />

        <div className="flex flex-wrap gap-4">
          <SelectField
            label="Model"
            value={form.model}
            options={modelOptions}
            onChange={form.setModel}
            title={modelHints[form.model]}
            note={modelHints[form.model]}
          />
          <SelectField
            label="Duration"
            value={form.duration}
            options={durationOptions}
            onChange={form.setDuration}
          />
          <SelectField
            label="Aspect Ratio"
            value={form.aspectRatio}
            options={aspectRatioOptions}
            onChange={form.setAspectRatio}
          />
        </div>

        <div className="flex flex-col gap-4 rounded-xl border border-border bg-surface p-4">
          <UpscaleSwitchRow
            enabled={form.upscaleEnabled}
            onToggle={() => form.setUpscaleEnabled(!generateStore.getState().upscaleEnabled)}
          />
          {form.upscaleEnabled && (
            <SelectField
              label="Target"
              value={form.upscaleTarget}
              options={upscaleTargetOptions}
              onChange={form.setUpscaleTarget}
            />
          )}
        </div>

        <GenerateButton
          label={button.label}
          finished={button.finished}
          disabled={button.disabled}
          onPress={() => void runGeneration()}
        />

        {form.step !== "idle" && (
          <ProgressPanel
            step={form.step}
            error={form.error}
            startTime={form.startTime}
            upscaleEnabled={form.upscaleEnabled}
            modelStatus={form.modelStatus}
            failedAtStep={form.failedAtStep}
          />
        )}

        {results.length > 0 && (
          <section ref={resultsRef} aria-label="Results" className="flex flex-col gap-4">
            <h2 className="text-lg font-semibold">
              {results.length > 1 ? `Results (${results.length})` : "Result"}
            </h2>
            {results.map((result, index) => (
              <SessionResultBlock
                key={result.id}
                result={result}
                number={results.length - index}
                captioned={results.length > 1}
              />
            ))}
          </section>
        )}

        {form.error && form.step === "failed" && (
          <ErrorCard
            error={form.error}
            onRetry={() => void runGeneration()}
            onNavigate={(view) => setView(view)}
          />
        )}

        {(form.step === "complete" || form.step === "failed") && (
          <button
            type="button"
            onClick={form.reset}
            className="self-center rounded-lg border border-border px-4 py-2 text-sm text-text-muted hover:bg-surface-hover hover:text-text"
          >
            Start Fresh (New Clips)
          </button>
        )}
      </div>
    </div>
  );
}
