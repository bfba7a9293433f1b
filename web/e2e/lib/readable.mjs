// What every view and state must be, checked in the page itself: each text reaches WCAG AA
// contrast (axe-core's rule) in both themes, and nothing scrolls sideways.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);

export const windowSizes = [
  { width: 900, height: 600 },
  { width: 1400, height: 1000 },
];

/** Sets the theme as the page's theme store does (light is the root's attribute) and waits until
 * the colours' transitions have ended, so that what is measured is the theme's own colours. */
async function showTheme(page, theme) {
  await page.evaluate(async (light) => {
    const root = document.documentElement;
    if (light) root.setAttribute("data-theme", "light");
    else root.removeAttribute("data-theme");
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition);
    await Promise.all(transitions.map((a) => a.finished.catch(() => undefined)));
  }, theme === "light");
}

/** The texts below AA contrast, one line each, as axe-core finds them in the page as it is. */
async function contrastFailures(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, {
      runOnly: { type: "rule", values: ["color-contrast"] },
      resultTypes: ["violations"],
    });
    return violations.flatMap((rule) =>
      rule.nodes.map(
        (node) =>
          `${JSON.stringify(node.html.slice(0, 120))}: ${node.any.map((a) => a.message).join("; ")}`,
      ),
    );
  });
}

/** Every element that scrolls sideways, with how wide its content is against its box. */
async function sidewaysScrollers(page) {
  return page.evaluate(() =>
    [document.scrollingElement, ...document.querySelectorAll("*")]
      .filter((element) => {
        if (element.scrollWidth <= element.clientWidth + 1) return false;
        if (element === document.scrollingElement) return true;
        return ["auto", "scroll"].includes(getComputedStyle(element).overflowX);
      })
      .map(
        (element) =>
          `<${element.tagName.toLowerCase()} class="${element.className}"> holds ` +
          `${element.scrollWidth} px of content in ${element.clientWidth}`,
      ),
  );
}

/**
 * Checks the page as it stands at both window sizes and in both themes; throws with everything
 * found, named by `state`. The page is left in the theme it had.
 */
export async function expectReadable(page, state) {
  const problems = [];
  const ownTheme = await page.evaluate(() =>
    document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark",
  );
  const ownSize = page.viewportSize();
  try {
    for (const size of windowSizes) {
      await page.setViewportSize(size);
      for (const scroller of await sidewaysScrollers(page))
        problems.push(`${size.width}×${size.height}: ${scroller}`);
      for (const theme of ["dark", "light"]) {
        await showTheme(page, theme);
        for (const failure of await contrastFailures(page))
          problems.push(`${size.width}×${size.height} ${theme}: ${failure}`);
      }
    }
  } finally {
    await showTheme(page, ownTheme);
    if (ownSize) await page.setViewportSize(ownSize);
  }
  if (problems.length) throw new Error(`${state}:\n${problems.join("\n")}`);
}
