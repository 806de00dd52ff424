import { describe, expect, it } from "vitest";

import { placeTooltip, type Rect } from "./tooltip-logic";

// A panel 364 px wide, 600 px high; tooltips 200 x 30.
const area: Rect = { left: 0, top: 0, right: 364, bottom: 600 };
const size = { width: 200, height: 30 };
const box = (top: number, bottom: number): Rect => ({ left: 15, top, right: 354, bottom });

describe("place_tooltip", () => {
  it.each([
    ["below the pointer, centred on it", { x: 150, y: 100 }, [], { x: 50, y: 120 }],
    ["held inside the area at its right edge", { x: 350, y: 100 }, [], { x: 164, y: 120 }],
    ["held inside the area at its left edge", { x: 10, y: 100 }, [], { x: 0, y: 120 }],
    ["above the pointer when a box lies below it", { x: 150, y: 100 }, [box(130, 300)], { x: 50, y: 60 }],
    ["above when the box would come within the margin below", { x: 150, y: 100 }, [box(152, 300)], { x: 50, y: 60 }],
    ["below when the area ends above the pointer", { x: 150, y: 20 }, [], { x: 50, y: 40 }],
    ["above when the area ends below it", { x: 150, y: 580 }, [], { x: 50, y: 540 }],
    ["over a box: beside its nearer edge, above", { x: 150, y: 150 }, [box(130, 400)], { x: 50, y: 96 }],
    ["over a box: beside its nearer edge, below", { x: 150, y: 380 }, [box(130, 400)], { x: 50, y: 404 }],
    ["first card's top row: the box below, no room above, so past the box", { x: 150, y: 20 }, [box(40, 300)], { x: 50, y: 304 }],
    ["between two boxes, in the gap and off the pointer", { x: 150, y: 60 }, [box(0, 50), box(100, 600)], { x: 50, y: 66 }],
  ])("%s", (_what, pointer, avoid, want) => {
    expect(placeTooltip(size, pointer, area, avoid)).toEqual(want);
  });

  it.each([
    ["a box fills the area", { x: 150, y: 300 }, [box(0, 600)]],
    ["the gap between boxes is too small", { x: 150, y: 60 }, [box(0, 50), box(75, 600)]],
    ["the tooltip is taller than the area", { x: 150, y: 300 }, []],
  ])("finds no place when %s", (what, pointer, avoid) => {
    const tall = what.startsWith("the tooltip") ? { width: 200, height: 700 } : size;
    expect(placeTooltip(tall, pointer, area, avoid)).toBeNull();
  });
});
