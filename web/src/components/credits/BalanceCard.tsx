import { Coins, RefreshCw } from "lucide-react";

interface BalanceCardProps {
  credits: number;
  refreshing: boolean;
  onRefresh: () => void;
}

export function BalanceCard({ credits, refreshing, onRefresh }: BalanceCardProps) {
  return (
    <section
      aria-label="Credit balance"
      className="flex items-center gap-4 rounded-lg border border-border bg-surface p-6"
    >
      <Coins className="size-8 shrink-0 text-accent" aria-hidden />
      <div className="flex flex-1 items-baseline gap-3">
        <span className="text-5xl font-bold tabular-nums" data-testid="credit-balance">
          {credits}
        </span>
        <span className="text-sm font-medium tracking-wide text-text-muted uppercase">credits</span>
      </div>
      <button
        type="button"
        title="Refresh credit balance"
        disabled={refreshing}
        onClick={onRefresh}
        className="flex items-center gap-2 rounded-lg border border-border px-3 py-1.5 text-sm text-text-muted transition-colors hover:bg-surface-hover hover:text-text disabled:opacity-60"
      >
        <RefreshCw className={`size-4 ${refreshing ? "animate-spin" : ""}`} aria-hidden />
        {refreshing ? "Updating..." : "Refresh"}
      </button>
    </section>
  );
}
