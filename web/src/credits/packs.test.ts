import { describe, expect, it } from "vitest";
import { creditPacks, packSaving, pricePerCreditText, savingText } from "./packs";

describe("credit packs", () => {
  it.each([
    // id, credits, price, saving, saving text, price per credit
    ["starter", 5, 5, 0, null, "$1.00/cr"],
    ["creator", 12, 10, 17, "Save 17%", "$0.83/cr"],
    ["editor", 28, 20, 29, "Save 29%", "$0.71/cr"],
    ["pro", 80, 50, 38, "Save 38%", "$0.63/cr"],
    ["studio", 170, 100, 41, "Save 41%", "$0.59/cr"],
  ])("%s: %i credits for $%i", (id, credits, price, saving, text, perCredit) => {
    const pack = creditPacks.find((p) => p.id === id)!;
    expect(pack).toMatchObject({ credits, price });
    expect(packSaving(pack)).toBe(saving);
    expect(savingText(pack)).toBe(text);
    expect(pricePerCreditText(pack)).toBe(perCredit);
  });

  it("keeps the order the view lays them out in", () => {
    expect(creditPacks.map((p) => p.label)).toEqual([
      "Starter",
      "Creator",
      "Editor",
      "Pro",
      "Studio",
    ]);
  });

  it.each([
    // halves go up, both for the saving (37.5 → 38) and for the price per credit (0.625 → 0.63)
    [{ credits: 8, price: 5 }, 38, "$0.63/cr"],
    // 1 − 7/8 = 12.5 % → 13; 7/8 = 0.875 → 0.88
    [{ credits: 8, price: 7 }, 13, "$0.88/cr"],
  ])("rounds %o halves up", (figures, saving, perCredit) => {
    const pack = { id: "x", label: "X", ...figures };
    expect(packSaving(pack)).toBe(saving);
    expect(pricePerCreditText(pack)).toBe(perCredit);
  });

  it("shows no saving for a pack dearer than a dollar a credit", () => {
    expect(savingText({ id: "x", label: "X", credits: 4, price: 5 })).toBeNull();
  });
});
