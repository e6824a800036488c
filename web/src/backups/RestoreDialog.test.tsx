// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { toast } from "sonner";
import { confirmRestore, stageLocalRestore } from "../api/backup";
import { connectionState } from "../api/connection";
import { DataProvider, newQueryClient, setSessionLocked } from "../api/data";
import type { Restarting } from "../api/types";
import { RestoreDialog } from "./RestoreDialog";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
vi.mock("../api/backup", () => ({ stageLocalRestore: vi.fn(), stageUploadedRestore: vi.fn(), confirmRestore: vi.fn() }));

afterEach(() => {
  cleanup();
  setSessionLocked(false);
  connectionState.reset();
  vi.clearAllMocks();
});

const preview = { shop_name: "Ama's Corner", last_activity_at: null, sales: 3, products: 2, source: "tavro-1.db.gz", staged_id: "st-1" };

// Opens the dialog on a snapshot, types the shop's name and presses
// Restore; the confirm answer is the caller's to give.
async function restoreSnapshot() {
  let answer!: (v: Restarting) => void;
  vi.mocked(stageLocalRestore).mockResolvedValue(preview);
  vi.mocked(confirmRestore).mockReturnValue(new Promise((r) => (answer = r)));
  const onClose = vi.fn();
  render(
    <DataProvider locked={false} client={newQueryClient()}>
      <RestoreDialog mode="settings" source={{ snapshot: "tavro-1.db.gz" }} shopName="Ama's Corner" onClose={onClose} />
    </DataProvider>,
  );
  await screen.findByText("3 sales, 2 products");
  expect(stageLocalRestore).toHaveBeenCalledWith("tavro-1.db.gz");
  const restore = screen.getByRole("button", { name: "Restore" });
  expect(restore).toHaveProperty("disabled", true);
  fireEvent.change(screen.getByLabelText(`Type "Ama's Corner" to confirm`), { target: { value: " AMA'S corner " } });
  expect(restore).toHaveProperty("disabled", false);
  fireEvent.click(restore);
  expect(confirmRestore).toHaveBeenCalledWith(false, "st-1");
  return { answer, onClose };
}

// The request marks the page restarting (request.test.ts); the dialog only
// stays quiet.
test("a restart answer behind the lock shows nothing", async () => {
  const d = await restoreSnapshot();
  act(() => setSessionLocked(true));
  await act(async () => d.answer({ restarting: true }));
  expect(toast.success).not.toHaveBeenCalled();
  expect(d.onClose).not.toHaveBeenCalled();
});

test("an answer without a restart says so and closes", async () => {
  const d = await restoreSnapshot();
  await act(async () => d.answer({ restarting: false }));
  expect(connectionState.get().restarting).toBe(false);
  expect(toast.success).toHaveBeenCalledWith("Tavro is restarting…");
  expect(d.onClose).toHaveBeenCalled();
});
