// What every view and state must be, checked in the page itself: axe-core finds nothing with all
// its default rules (and the label-in-name rule) in both themes, nothing scrolls sideways, and
// keyboard focus shows as a ring that can be seen.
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

export const themes = ["dark", "light"];

/** Sets the theme as the page's theme store does (light is the root's attribute) and waits until
 * the colours' transitions have ended, so that what is measured is the theme's own colours. */
export async function showTheme(page, theme) {
  await page.evaluate(async (light) => {
    const root = document.documentElement;
    if (light) root.setAttribute("data-theme", "light");
    else root.removeAttribute("data-theme");
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition);
    await Promise.all(transitions.map((a) => a.finished.catch(() => undefined)));
  }, theme === "light");
}

/** What axe-core finds in the page as it is, one line per element and rule. */
async function axeViolations(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, {
      resultTypes: ["violations"],
      // experimental, so off by default: a control's name must hold the text it shows
      rules: { "label-content-name-mismatch": { enabled: true } },
    });
    return violations.flatMap((rule) =>
      rule.nodes.map(
        (node) =>
          `${rule.id}: ${JSON.stringify(node.html.slice(0, 120))}: ` +
          [...node.any, ...node.all, ...node.none].map((check) => check.message).join("; "),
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

/** Runs `check` on the page at both window sizes and in both themes; the page is left in the
 * theme and at the size it had. */
async function inEveryLook(page, check) {
  const ownTheme = await page.evaluate(() =>
    document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark",
  );
  const ownSize = page.viewportSize();
  try {
    for (const size of windowSizes) {
      await page.setViewportSize(size);
      for (const theme of themes) {
        await showTheme(page, theme);
        await check(`${size.width}×${size.height} ${theme}`, theme);
      }
    }
  } finally {
    await showTheme(page, ownTheme);
    if (ownSize) await page.setViewportSize(ownSize);
  }
}

/**
 * Checks the page as it stands at both window sizes and in both themes; throws with everything
 * found, named by `state`.
 */
export async function expectReadable(page, state) {
  const problems = [];
  await inEveryLook(page, async (look, theme) => {
    if (theme === themes[0])
      for (const scroller of await sidewaysScrollers(page)) problems.push(`${look}: ${scroller}`);
    for (const violation of await axeViolations(page)) problems.push(`${look}: ${violation}`);
  });
  if (problems.length) throw new Error(`${state}:\n${problems.join("\n")}`);
}

/**
 * How the focused element's ring looks: its outline's style and width, and the contrast of its
 * colour against the ground behind the element (its ancestors' backgrounds laid over each other,
 * the page's white at the bottom), once its transitions have ended. Null when the element does
 * not match :focus-visible.
 */
async function measureRing(element) {
  // A control whose colours change over a transition reaches its ring's colour at its end.
  await Promise.all(element.getAnimations().map((a) => a.finished.catch(() => undefined)));
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  // Any CSS colour (oklab, color-mix results…) as sRGB 0–1 with its alpha.
  const rgba = (css) => {
    context.clearRect(0, 0, 1, 1);
    context.fillStyle = css;
    context.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
    return [r / 255, g / 255, b / 255, a / 255];
  };
  const over = (top, bottom) =>
    top.slice(0, 3).map((c, i) => c * top[3] + bottom[i] * (1 - top[3]));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  if (!element.matches(":focus-visible")) return null;
  const layers = [];
  for (let node = element.parentElement; node; node = node.parentElement)
    layers.push(rgba(getComputedStyle(node).backgroundColor));
  let ground = [1, 1, 1];
  for (const layer of layers.reverse()) ground = over(layer, ground);
  const style = getComputedStyle(element);
  const ring = over(rgba(style.outlineColor), ground);
  const [light, dark] = [luminance(ring), luminance(ground)].sort((a, b) => b - a);
  return {
    style: style.outlineStyle,
    width: parseFloat(style.outlineWidth),
    contrast: (light + 0.05) / (dark + 0.05),
  };
}

/**
 * Focuses each control of `controls` ([name, locator] pairs) from the keyboard's side, in both
 * themes, and checks that it shows a solid ring at least 2 px wide with 3:1 contrast against the
 * ground around it; throws with every control that does not, named by `state`.
 */
export async function expectFocusRings(page, state, controls) {
  const problems = [];
  const ownTheme = await page.evaluate(() =>
    document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark",
  );
  try {
    for (const theme of themes) {
      await showTheme(page, theme);
      for (const [name, control] of controls) {
        // A key pressed first makes the focus that follows a keyboard focus, which shows its ring.
        await page.keyboard.press("Shift");
        await control.focus();
        const ring = await control.evaluate(measureRing);
        if (!ring) problems.push(`${theme}: ${name} shows no keyboard focus`);
        else if (ring.style === "none" || ring.width < 2 || ring.contrast < 3)
          problems.push(
            `${theme}: ${name}: outline ${ring.style} ${ring.width} px, ` +
              `contrast ${ring.contrast.toFixed(2)}:1`,
          );
      }
    }
  } finally {
    await showTheme(page, ownTheme);
    await page.evaluate(() => document.activeElement?.blur());
  }
  if (problems.length) throw new Error(`focus rings in ${state}:\n${problems.join("\n")}`);
}
