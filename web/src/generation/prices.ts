/** Credits per generation, by model and by duration in seconds. */
export const modelPrices: Record<string, Record<string, number>> = {
  fast: { "5": 2, "10": 4 },
  balanced: { "5": 3, "10": 5 },
  cinematic: { "5": 4, "10": 6 },
  "cinematic-pro": { "5": 6, "10": 10 },
};

/** Credits per upscale, by upscaler. */
export const upscalePrices: Record<string, number> = {
  topaz: 1,
  crystal: 1,
  bytedance: 1,
  realesrgan: 1,
};

const own = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/**
 * Whole credits for one run: the model's price at the duration (the 5-second price for a duration
 * the table lacks, 0 for an unknown model), plus the upscaler's price when one is given.
 */
export function computeCost(model: string, duration: string, upscaler?: string | null): number {
  const row = own(modelPrices, model) ? modelPrices[model] : undefined;
  let cost = row ? (own(row, duration) ? row[duration] : row["5"]) : 0;
  if (upscaler && own(upscalePrices, upscaler)) cost += upscalePrices[upscaler];
  return cost;
}

/** "1 credit", "0 credits", "6 credits". */
export function formatCredits(n: number): string {
  return `${n} credit${n === 1 ? "" : "s"}`;
}
