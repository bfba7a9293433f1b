// What History carries from the list to the detail and back, across other views in between: the
// row an entry was opened from, and where focus goes when the list or the detail is shown next.

export interface OpenedRow {
  /** The entry's key (`entryKey`). */
  key: number;
  /** How far the row's top was below the top of the scrolling area, CSS px; null: unknown. */
  offset: number | null;
}

export const listPlace: {
  /** The row Back returns to: scrolled to where it was in the view, and focused. */
  opened: OpenedRow | null;
  /** The detail's heading takes focus when it is next shown (it was opened from a row). */
  focusDetail: boolean;
  /** The row (by key) that takes focus when the list next draws it, or "empty" for the empty text. */
  focus: number | "empty" | null;
} = { opened: null, focusDetail: false, focus: null };
