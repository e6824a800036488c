// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { toast } from "sonner";
import { DataProvider, newQueryClient, setSessionLocked } from "../api/data";
import { VoidDialog } from "./VoidDialog";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

afterEach(() => {
  cleanup();
  setSessionLocked(false);
  vi.clearAllMocks();
});

function open({ locked = false } = {}) {
  let answer!: (v: string) => void;
  const sent = new Promise<string>((r) => (answer = r));
  const send = vi.fn(() => sent);
  const onDone = vi.fn();
  const onOpenChange = vi.fn();
  render(
    <DataProvider locked={locked} client={newQueryClient()}>
      <VoidDialog
        open
        onOpenChange={onOpenChange}
        title="Void sale"
        message="Give a reason."
        submitLabel="Void sale"
        successText="Sale voided"
        send={send}
        onDone={onDone}
      />
    </DataProvider>,
  );
  const submit = () => screen.getByRole("button", { name: "Void sale" });
  fireEvent.change(screen.getByLabelText(/Reason/), { target: { value: " Wrong item " } });
  return { answer, send, onDone, onOpenChange, submit };
}

test("while the void is on its way the dialog can't be dismissed or cancelled", async () => {
  const d = open();
  fireEvent.click(d.submit());
  expect(d.send).toHaveBeenCalledWith("Wrong item");
  expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
  expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  expect(d.onOpenChange).not.toHaveBeenCalled();

  await act(async () => d.answer("voided"));
  expect(d.onDone).toHaveBeenCalledWith("voided");
  expect(toast.success).toHaveBeenCalledWith("Sale voided");
  expect(d.onOpenChange).toHaveBeenCalledWith(false);
});

test("a session locked meanwhile hears no toast, but the void is still reported", async () => {
  const d = open();
  fireEvent.click(d.submit());
  act(() => setSessionLocked(true));
  await act(async () => d.answer("voided"));
  expect(d.onDone).toHaveBeenCalledWith("voided");
  expect(toast.success).not.toHaveBeenCalled();
});

test("a locked session can't send", () => {
  const d = open({ locked: true });
  expect(d.submit()).toHaveProperty("disabled", true);
});
