import { RefreshCw } from "lucide-react";
import { classifyError } from "./classifyError";

export interface ErrorCardProps {
  error: string;
  onRetry?: () => void;
  onNavigate?: (view: "credits" | "settings") => void;
}

/** A failure with advice on what to do next and the raw text under "Details". */
export function ErrorCard({ error, onRetry, onNavigate }: ErrorCardProps) {
  const advice = classifyError(error);
  const { action, icon: Icon } = advice;

  const act = () => {
    if (action.kind === "retry") onRetry?.();
    else onNavigate?.(action.href);
  };

  return (
    <div
      role="alert"
      className="flex items-start gap-3 rounded-xl border border-error/30 bg-error/5 p-4"
    >
      <Icon className="mt-0.5 size-5 shrink-0 text-error" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="font-medium">{advice.title}</p>
        <p className="mt-0.5 text-sm text-text-muted">{advice.hint}</p>
        <details className="mt-2 text-xs text-text-muted">
          <summary className="cursor-pointer select-none">Details</summary>
          <pre className="mt-1 font-mono break-all whitespace-pre-wrap">{error}</pre>
        </details>
      </div>
      <button
        type="button"
        onClick={act}
        className="flex shrink-0 items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-sm hover:bg-surface-hover"
      >
        {action.kind === "retry" && <RefreshCw className="size-3.5" aria-hidden />}
        {action.label}
      </button>
    </div>
  );
}
