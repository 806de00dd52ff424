// Where the open panel's tooltips go. The window's own (native) tooltips are
// placed by the toolkit below the pointer at their text's full width: in a
// card they stood over the answer box below its top rows, reached past the
// panel, and hid the next card. The panel draws its tooltips itself instead,
// inside its own box, and never over a box being answered.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Point {
  x: number;
  y: number;
}

// Space kept between a tooltip and the pointer: below it the pointer's own
// image (about 16 px) stands, above it only its tip.
export const BELOW_POINTER = 20;
export const ABOVE_POINTER = 10;
// Space kept from the area's edges and from the boxes avoided.
export const TIP_MARGIN = 4;

export function intersects(a: Rect, b: Rect): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

export function intersection(a: Rect, b: Rect): Rect | null {
  const r = { left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) };
  return r.left < r.right && r.top < r.bottom ? r : null;
}

// The top left corner for a tooltip of `size` shown for a pointer at
// `pointer`: wholly inside `area`, clear of every rectangle in `avoid`, and
// not over the pointer; below the pointer when it fits, else above it, else
// next to the nearest avoided box. Null when no place fits. Horizontally it
// is centred on the pointer and held inside the area (the caller limits its
// width to the area's).
export function placeTooltip(size: { width: number; height: number }, pointer: Point, area: Rect, avoid: Rect[]): Point | null {
  const left = Math.max(area.left, Math.min(pointer.x - size.width / 2, area.right - size.width));
  const fits = (top: number) => {
    const box = { left, top, right: left + size.width, bottom: top + size.height };
    if (box.left < area.left || box.right > area.right || box.top < area.top || box.bottom > area.bottom) return false;
    if (pointer.y >= box.top - TIP_MARGIN && pointer.y <= box.bottom + TIP_MARGIN && pointer.x >= box.left && pointer.x <= box.right) return false;
    const clear = { left: box.left, top: box.top - TIP_MARGIN, right: box.right, bottom: box.bottom + TIP_MARGIN };
    return !avoid.some((r) => intersects(clear, r));
  };
  const nearPointer = [pointer.y + BELOW_POINTER, pointer.y - ABOVE_POINTER - size.height];
  const besideBoxes = avoid
    .flatMap((r) => [r.bottom + TIP_MARGIN, r.top - TIP_MARGIN - size.height])
    .sort((a, b) => Math.abs(a + size.height / 2 - pointer.y) - Math.abs(b + size.height / 2 - pointer.y));
  const top = [...nearPointer, ...besideBoxes].find(fits);
  return top === undefined ? null : { x: left, y: top };
}
