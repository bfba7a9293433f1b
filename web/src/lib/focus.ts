/** True when no element holds the keyboard focus, as after the focused one left the page. */
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}
