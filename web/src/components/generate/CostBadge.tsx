import { Coins } from "lucide-react";
import { computeCost, formatCredits } from "../../generation/prices";

export interface CostBadgeProps {
  model: string;
  duration: string;
  upscaler?: string | null;
  balance?: number | null;
}

/** What the run will cost, and what is left after it (or what is missing). */
export function CostBadge({ model, duration, upscaler, balance }: CostBadgeProps) {
  const cost = computeCost(model, duration, upscaler);
  const hasBalance = typeof balance === "number";
  return (
    <div
      aria-label="Cost"
      className="flex items-center gap-2 rounded-lg border border-border bg-surface px-3 py-1.5"
    >
      <Coins className="size-4 text-accent" aria-hidden />
      <span className="text-xs text-text-muted">Cost</span>
      <span className="text-sm font-semibold">{formatCredits(cost)}</span>
      {hasBalance &&
        (balance < cost ? (
          <span className="text-xs text-error">/ {balance} available</span>
        ) : (
          <span className="text-xs text-text-muted">· {balance - cost} after</span>
        ))}
    </div>
  );
}
