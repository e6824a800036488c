import { describe, expect, test } from "vitest";
import { backupTime, cloudBody, cloudForm, nameConfirms, shownSnapshots } from "./rules";

describe("backupTime", () => {
  const now = new Date(2026, 11, 16, 14, 0);
  test.each([
    [new Date(2026, 11, 16, 9, 5), "09:05 today"],
    [new Date(2026, 11, 16, 0, 0), "00:00 today"],
    [new Date(2026, 11, 15, 23, 59), "15 Dec, 23:59"],
    [new Date(2026, 11, 3, 9, 30), "3 Dec, 09:30"],
    [new Date(2025, 11, 16, 9, 30), "16 Dec, 09:30"],
  ])("%s", (at, text) => {
    expect(backupTime(at.toISOString(), now)).toBe(text);
  });
  test("a time that does not parse is shown as it came", () => {
    expect(backupTime("soon", now)).toBe("soon");
  });
});

test.each([
  ["  ama's corner ", "Ama's Corner", true],
  ["AMA'S CORNER", "Ama's Corner", true],
  ["Ama's Corne", "Ama's Corner", false],
  ["Ama s Corner", "Ama's Corner", false],
  ["", "", false],
  ["  ", "  ", false],
])("typing %j for %j confirms: %s", (typed, shop, ok) => {
  expect(nameConfirms(typed, shop)).toBe(ok);
});

test("twelve backups show five until expanded", () => {
  const twelve = Array.from({ length: 12 }, (_, i) => i);
  expect(shownSnapshots(twelve, false)).toEqual([0, 1, 2, 3, 4]);
  expect(shownSnapshots(twelve, true)).toHaveLength(12);
  expect(shownSnapshots([1, 2], false)).toEqual([1, 2]);
});

test("the cloud form sends the secret only when one was typed", () => {
  const loaded = cloudForm({
    enabled: true,
    endpoint: "https://s3.example",
    region: "eu",
    bucket: "shop",
    prefix: "tavro/",
    access_key_id: "AKIA",
    secret_set: true,
  });
  expect(loaded.secret).toBe("");
  expect(cloudBody(loaded)).toEqual({
    enabled: true,
    endpoint: "https://s3.example",
    region: "eu",
    bucket: "shop",
    prefix: "tavro/",
    access_key_id: "AKIA",
  });
  expect(cloudBody({ ...loaded, secret: "s3cret" }).secret_access_key).toBe("s3cret");
});
