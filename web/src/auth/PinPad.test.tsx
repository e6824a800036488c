// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

afterEach(cleanup);
import { PinPad } from "./PinPad";

function press(key: string, target: Window | Element = window) {
  fireEvent.keyDown(target, { key });
}

test("the keyboard types into the pad; Enter submits from four digits and clears it", () => {
  const submit = vi.fn();
  render(<PinPad onSubmit={submit} />);
  for (const k of ["1", "2", "3", "x"]) press(k);
  press("Enter");
  expect(submit).not.toHaveBeenCalled();
  expect(screen.getByRole("img").getAttribute("aria-label")).toBe("3 digits entered");
  for (const k of ["4", "5", "6", "7"]) press(k);
  press("Backspace");
  press("Enter");
  expect(submit).toHaveBeenCalledWith("12345");
  expect(screen.getByRole("img").getAttribute("aria-label")).toBe("0 digits entered");
});

test("keys for a text box outside the pad stay there; a disabled pad listens to nothing", () => {
  const submit = vi.fn();
  const { rerender } = render(
    <>
      <input aria-label="Note" />
      <PinPad onSubmit={submit} />
    </>,
  );
  const note = screen.getByLabelText("Note");
  press("1", note);
  expect(screen.getByRole("img").getAttribute("aria-label")).toBe("0 digits entered");
  rerender(
    <>
      <input aria-label="Note" />
      <PinPad onSubmit={submit} disabled />
    </>,
  );
  press("1");
  expect(screen.getByRole("img").getAttribute("aria-label")).toBe("0 digits entered");
  expect((screen.getByRole("button", { name: "OK" }) as HTMLButtonElement).disabled).toBe(true);
});
