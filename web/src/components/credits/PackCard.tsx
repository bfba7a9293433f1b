import { LoaderCircle } from "lucide-react";
import { pricePerCreditText, savingText, type CreditPack } from "../../credits/packs";

interface PackCardProps {
  pack: CreditPack;
  /** This pack's checkout is being prepared. */
  preparing: boolean;
  /** Some checkout is being prepared, so no card takes a click. */
  disabled: boolean;
  onBuy: (packId: string) => void;
}

const spinner = <LoaderCircle className="size-6 animate-spin text-accent" aria-hidden />;

const MOST_POPULAR = "Most Popular";

/**
 * A card's name is its visible text; only while its spinner stands in for that text is it named
 * by the pack's label (after the badge, which stays in view).
 */
function busyName(pack: CreditPack, preparing: boolean, featured = false): string | undefined {
  if (!preparing) return undefined;
  return featured ? `${MOST_POPULAR} ${pack.label}` : pack.label;
}

/** One of the three small packs, side by side. */
export function PackCard({ pack, preparing, disabled, onBuy }: PackCardProps) {
  const saving = savingText(pack);
  return (
    <button
      type="button"
      aria-label={busyName(pack, preparing)}
      aria-busy={preparing || undefined}
      disabled={disabled}
      onClick={() => onBuy(pack.id)}
      className="flex min-h-36 flex-col items-center justify-center gap-1 rounded-lg border border-border bg-surface p-4 text-center transition-colors hover:border-accent/60 hover:bg-surface-hover disabled:pointer-events-none disabled:opacity-50"
    >
      {preparing ? (
        spinner
      ) : (
        <>
          <span className="text-xs font-medium tracking-wide text-text-muted uppercase">
            {pack.label}
          </span>
          <span className="text-3xl font-bold">${pack.price}</span>
          <span className="text-sm">{pack.credits} credits</span>
          {saving && <span className="text-xs font-medium text-success">{saving}</span>}
        </>
      )}
    </button>
  );
}

interface WidePackCardProps extends PackCardProps {
  /** The highlighted pack with the "Most Popular" badge. */
  featured?: boolean;
}

/** A pack across the full width, with its price per credit. */
export function WidePackCard({
  pack,
  preparing,
  disabled,
  onBuy,
  featured = false,
}: WidePackCardProps) {
  const saving = savingText(pack);
  const look = featured
    ? "border-accent/40 bg-accent/5 hover:border-accent/70 hover:bg-accent/10"
    : "border-border bg-surface hover:bg-surface-hover";
  return (
    <button
      type="button"
      aria-label={busyName(pack, preparing, featured)}
      aria-busy={preparing || undefined}
      disabled={disabled}
      onClick={() => onBuy(pack.id)}
      className={`relative flex min-h-24 w-full items-center justify-between gap-4 rounded-lg border px-6 py-5 text-left transition-colors disabled:pointer-events-none disabled:opacity-50 ${look}`}
    >
      {featured && (
        <span className="absolute -top-2.5 left-1/2 -translate-x-1/2 rounded-full bg-accent-fill px-2.5 py-0.5 text-[10px] font-semibold tracking-wide text-white uppercase">
          {MOST_POPULAR}
        </span>
      )}
      {preparing ? (
        <span className="flex w-full justify-center">{spinner}</span>
      ) : (
        <>
          <span className="flex items-baseline gap-3">
            <span className={`font-bold ${featured ? "text-4xl" : "text-3xl"}`}>${pack.price}</span>
            <span className="text-sm">
              {pack.credits} credits ·{" "}
              <span className="text-xs font-medium tracking-wide text-text-muted uppercase">
                {pack.label}
              </span>
            </span>
          </span>
          <span className="flex flex-col items-end gap-0.5 text-sm">
            <span className="font-medium text-accent">{pricePerCreditText(pack)}</span>
            {saving && <span className="text-xs font-medium text-success">{saving}</span>}
          </span>
        </>
      )}
    </button>
  );
}
