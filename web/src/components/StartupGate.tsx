import { Download, LoaderCircle } from "lucide-react";
import { Wordmark } from "./Wordmark";

export type SetupState = "checking" | "installing" | "ready" | "error";

interface StartupGateProps {
  state: Exclude<SetupState, "ready">;
  error: string | null;
  onRetry: () => void;
}

/** Shown until the video tools are present; nothing else of the app is reachable meanwhile. */
export function StartupGate({ state, error, onRetry }: StartupGateProps) {
  return (
    <main className="flex h-screen items-center justify-center bg-bg">
      <div className="flex w-full max-w-sm flex-col items-center gap-6 px-6 text-center">
        <h1>
          <Wordmark height={40} />
        </h1>
        {state === "checking" && (
          <div className="flex items-center gap-2 text-sm text-text-muted" role="status">
            <LoaderCircle className="size-4 animate-spin" aria-hidden />
            <span>Starting up...</span>
          </div>
        )}
        {state === "installing" && (
          <div className="flex flex-col items-center gap-3" role="status">
            <Download className="size-8 animate-pulse text-accent" aria-hidden />
            <p className="font-medium text-accent">Setting up for first use</p>
            <p className="text-sm text-text-muted">
              Downloading video tools. This only happens once.
            </p>
            <LoaderCircle className="size-5 animate-spin text-accent" aria-hidden />
          </div>
        )}
        {state === "error" && (
          <div className="flex flex-col items-center gap-3" role="alert">
            <p className="font-medium text-error">Setup failed</p>
            {error && <p className="text-sm break-words text-text-muted">{error}</p>}
            <button
              type="button"
              onClick={onRetry}
              className="rounded-lg bg-accent-fill px-4 py-2 text-sm font-medium text-white hover:bg-accent-fill-hover"
            >
              Retry
            </button>
          </div>
        )}
      </div>
    </main>
  );
}
