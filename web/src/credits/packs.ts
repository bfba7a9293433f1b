export interface CreditPack {
  /** Sent to the account service as `pack`. */
  id: string;
  label: string;
  credits: number;
  /** Whole US dollars, for display only. */
  price: number;
}

export const creditPacks: readonly CreditPack[] = [
  { id: "starter", label: "Starter", credits: 5, price: 5 },
  { id: "creator", label: "Creator", credits: 12, price: 10 },
  { id: "editor", label: "Editor", credits: 28, price: 20 },
  { id: "pro", label: "Pro", credits: 80, price: 50 },
  { id: "studio", label: "Studio", credits: 170, price: 100 },
];

/** a ÷ b rounded to the nearest whole number, halves up, in integers so 37.5 never reads 37.49… */
function roundedQuotient(a: number, b: number): number {
  return Math.floor((2 * a + b) / (2 * b));
}

/** The saving against one dollar per credit, in whole percent. */
export function packSaving(pack: CreditPack): number {
  return roundedQuotient(100 * (pack.credits - pack.price), pack.credits);
}

/** "Save 17%", or null when the pack saves nothing. */
export function savingText(pack: CreditPack): string | null {
  const saving = packSaving(pack);
  return saving > 0 ? `Save ${saving}%` : null;
}

/** "$0.63/cr": the price of one credit in the pack, two decimals, halves up. */
export function pricePerCreditText(pack: CreditPack): string {
  const cents = roundedQuotient(100 * pack.price, pack.credits);
  const dollars = Math.floor(cents / 100);
  return `$${dollars}.${String(cents % 100).padStart(2, "0")}/cr`;
}
