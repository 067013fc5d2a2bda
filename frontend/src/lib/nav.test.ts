import { describe, expect, it } from "vitest";
import { badgeText, initialLogoClicks, logoClick } from "./nav";

describe("navigation", () => {
  it.each([
    [0, null],
    [-1, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [2500, "99+"],
  ])("badge for %d", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });

  const clicks = (times: number[]) => times.reduce(logoClick, initialLogoClicks);

  it.each([
    ["five quick clicks", [0, 200, 400, 600, 800], true],
    ["a gap of exactly 1 s still counts", [0, 1000, 2000, 3000, 4000], true],
    ["four clicks", [0, 200, 400, 600], false],
    ["a 1.2 s gap starts over", [0, 200, 400, 1600, 1800, 2000, 2200], false],
    ["after the gap five more", [0, 200, 400, 1600, 1800, 2000, 2200, 2400], true],
  ])("%s", (_name, times, enabled) => {
    expect(clicks(times).enabled).toBe(enabled);
  });

  it("ignores clicks once enabled and resets the count", () => {
    const on = clicks([0, 1, 2, 3, 4]);
    expect(on.count).toBe(0);
    expect(logoClick(on, 5)).toBe(on);
  });
});
