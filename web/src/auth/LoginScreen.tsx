import { useState } from "react";
import { useNavigate } from "react-router";
import { useServerData } from "../api/data";
import { errorText } from "../api/errors";
import type { UserTile as Tile } from "../api/types";
import { signInTilesQuery, signInWrite } from "../api/users";
import { useServerWrite } from "../api/write";
import { Button } from "../components/button";
import { Logo } from "../components/logo";
import { cn } from "../lib/cn";
import { roleLabel, useAuth } from "./AuthProvider";
import { Avatar } from "./Avatar";
import { PinPad } from "./PinPad";

export function LoginScreen() {
  const { status, setUser } = useAuth();
  const navigate = useNavigate();
  const tiles = useServerData(signInTilesQuery());
  const users = tiles.data ?? [];
  const listError = tiles.error ? errorText(tiles.error) : null;
  const [chosen, setChosen] = useState<Tile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const signingIn = useServerWrite(signInWrite);
  const busy = signingIn.busy;

  const submit = async (pin: string) => {
    if (!chosen) return;
    setError(null);
    try {
      const u = await signingIn.run({ userId: chosen.id, pin });
      setUser(u);
      navigate("/", { replace: true });
    } catch (e) {
      setError(errorText(e, "Login failed."));
    }
  };

  const shop = status?.shop_name || "Tavro";
  return (
    <main data-screen="login" className="min-h-full bg-paper-light px-4 py-8">
      <div className="mx-auto grid max-w-3xl justify-items-center gap-6">
        <div className={cn("flex items-center", chosen ? "flex-row gap-3" : "flex-col gap-3")}>
          <Logo variant="wordmarkOnLight" className={chosen ? "h-10" : "h-16"} />
          <p className={cn("font-sign text-green-950", chosen ? "text-xl" : "text-3xl")}>{shop}</p>
        </div>
        {chosen ? (
          <div className="grid justify-items-center gap-4">
            <div className="flex items-center gap-3">
              <Avatar name={chosen.name} small />
              <span className="text-lg font-semibold">{chosen.name}</span>
            </div>
            <Button
              variant="ghost"
              onClick={() => {
                setChosen(null);
                setError(null);
              }}
            >
              Not {chosen.name}?
            </Button>
            <PinPad label={`Hi ${chosen.name}, enter your PIN`} onSubmit={submit} disabled={busy} error={error} />
          </div>
        ) : (
          <>
            <h1 className="font-sign text-2xl text-green-950">Who is working?</h1>
            <ul className="flex w-full flex-wrap justify-center gap-3">
              {users.map((u) => (
                <li key={u.id} className="w-40">
                  <button
                    type="button"
                    className="grid w-full justify-items-center gap-2 rounded-[var(--radius)] border border-green-900/15 bg-paper p-4 hover:bg-green-100"
                    onClick={() => {
                      setChosen(u);
                      setError(null);
                    }}
                  >
                    <Avatar name={u.name} />
                    <span className="font-semibold">{u.name}</span>
                    <span className="text-sm text-ink-soft">{roleLabel(u.role)}</span>
                  </button>
                </li>
              ))}
            </ul>
            {listError ? (
              <p role="alert" className="text-stamp">
                {listError}
              </p>
            ) : null}
          </>
        )}
      </div>
    </main>
  );
}
