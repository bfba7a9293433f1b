import { useLayoutEffect, useRef, type RefObject } from "react";
import { ArrowRight } from "lucide-react";

export interface OnboardingOverlayProps {
  onGetStarted: () => void;
  onSkip: () => void;
}

/**
 * Keeps the keyboard in the dialog while it is open: focus starts on its first button, Tab and
 * Shift+Tab go round its buttons from wherever focus is (a click on the rail beside it included),
 * and Escape calls `onEscape`. Focus moves as the dialog is drawn, not a task later, so no key
 * pressed in between lands behind it.
 */
function useDialogKeys(dialog: RefObject<HTMLElement | null>, onEscape: () => void) {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useLayoutEffect(() => {
    const box = dialog.current;
    if (!box) return;
    const controls = () => [...box.querySelectorAll<HTMLElement>("button:not(:disabled)")];
    controls()[0]?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const list = controls();
      if (list.length === 0) return;
      event.preventDefault();
      const at = list.indexOf(document.activeElement as HTMLElement);
      const step = event.shiftKey ? -1 : 1;
      const next = at === -1 ? (event.shiftKey ? list.length - 1 : 0) : at + step;
      list[(next + list.length) % list.length].focus();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [dialog]);
}

/**
 * Covers the generate screen for a first-time, signed-out user. The window draws without a
 * compositor, where the backdrop blur is not drawn: the background alone must keep the form
 * beneath from showing sharply under the text. Escape skips it, as "Skip for now" does.
 */
export function OnboardingOverlay({ onGetStarted, onSkip }: OnboardingOverlayProps) {
  const dialog = useRef<HTMLDivElement>(null);
  useDialogKeys(dialog, onSkip);
  return (
    <div className="absolute inset-0 z-20 bg-bg/95 backdrop-blur-sm">
      <div
        ref={dialog}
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
