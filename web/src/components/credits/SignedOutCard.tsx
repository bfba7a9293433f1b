import { Coins, LogIn } from "lucide-react";

export function SignedOutCard({ onGoToSettings }: { onGoToSettings: () => void }) {
  return (
    <div className="flex flex-col items-center gap-4 rounded-lg border border-border bg-surface p-8 text-center">
      <Coins className="size-8 text-text-muted" aria-hidden />
      <p className="text-sm text-text-muted">Sign in to view credits and purchase packs.</p>
      <button
        type="button"
        onClick={onGoToSettings}
        className="flex items-center gap-2 rounded-lg bg-accent-fill px-4 py-2 text-sm font-medium text-white hover:bg-accent-fill-hover"
      >
        <LogIn className="size-4" aria-hidden />
        Go to Settings
      </button>
    </div>
  );
}
