import { useState } from "react";
import { errorText } from "../api/errors";
import { useServerWrite, write } from "../api/write";
import { Button } from "../components/button";
import { Logo } from "../components/logo";
import { useAuth } from "./AuthProvider";
import { PinPad } from "./PinPad";

export function LockScreen() {
  const { user, status, unlock, signOut } = useAuth();
  const [error, setError] = useState<string | null>(null);
  // Unlocking signs in again with the PIN.
  const unlocking = useServerWrite(write(unlock));
  const busy = unlocking.busy;

  const submit = async (pin: string) => {
    setError(null);
    try {
      await unlocking.run(pin);
    } catch (e) {
      setError(errorText(e, "Unlock failed."));
    }
  };

  return (
    <div data-screen="lock" className="fixed inset-0 z-50 grid place-items-center overflow-y-auto bg-green-950 p-4">
      <div className="grid w-full max-w-sm justify-items-center gap-4 rounded-[var(--radius)] bg-paper-light p-6 shadow-xl">
        <Logo variant="dark" className="size-16" />
        <p className="font-sign text-xl text-green-950">{status?.shop_name || "Tavro"}</p>
        <h1 className="font-sign text-2xl text-green-950">Locked</h1>
        <PinPad label={`${user?.name ?? ""}, enter your PIN to continue`} onSubmit={submit} disabled={busy} error={error} />
        <Button variant="outline" onClick={() => void signOut()}>
          Switch user
        </Button>
      </div>
    </div>
  );
}
