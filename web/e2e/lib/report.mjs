// The lines each check prints, in the same form for every e2e script.
export const reportOk = (name) => console.log(`ok - ${name}`);

export function reportNotOk(name, detail) {
  console.log(`not ok - ${name}\n  ${String(detail).split("\n").join("\n  ")}`);
}

export const reportTotals = (passed, failed) => console.log(`${passed} passed, ${failed} failed`);
