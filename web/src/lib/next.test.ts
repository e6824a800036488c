import { expect, test } from "vitest";
import { safeNext } from "./next";

test.each([
  [{ next: "/pos" }, "/pos"],
  [{ next: "/import" }, "/import"],
  [{ next: "//evil.example/x" }, "/"],
  [{ next: "https://evil.example" }, "/"],
  [{ next: 7 }, "/"],
  [null, "/"],
  [undefined, "/"],
])("next of %j is %s", (state, want) => {
  expect(safeNext(state)).toBe(want);
});
