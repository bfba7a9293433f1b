import { ArrowRight } from "lucide-react";

export interface OnboardingOverlayProps {
  onGetStarted: () => void;
  onSkip: () => void;
}

/**
 * Covers the generate screen for a first-time, signed-out user. The window draws without a
 * compositor, where the backdrop blur is not drawn: the background alone must keep the form
 * beneath from showing sharply under the text.
 */
export function OnboardingOverlay({ onGetStarted, onSkip }: OnboardingOverlayProps) {
  return (
    <div className="absolute inset-0 z-20 bg-bg/95 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="onboarding-title"
        className="sticky top-0 flex h-screen max-h-full items-center justify-center p-6"
      >
        <div className="flex max-w-md flex-col items-center gap-3 text-center">
          <h2 id="onboarding-title" className="text-2xl font-semibold">
            Welcome to Trevane
          </h2>
          <p className="text-text-muted">Create AI-powered video transitions in seconds.</p>
          <p className="text-text-muted">Drop two clips or images, write a prompt, and generate.</p>
          <p>
            Sign in to get <strong className="font-bold text-accent">5 free credits</strong> to
            start.
          </p>
          <button
            type="button"
            onClick={onGetStarted}
            className="mt-2 flex items-center gap-2 rounded-lg bg-accent-fill px-5 py-2.5 font-medium text-white hover:bg-accent-fill-hover"
          >
            Get Started <ArrowRight className="size-4" aria-hidden />
          </button>
          <button
            type="button"
            onClick={onSkip}
            className="text-sm text-text-muted hover:text-text"
          >
            Skip for now
          </button>
        </div>
      </div>
    </div>
  );
}
