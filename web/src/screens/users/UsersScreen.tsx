// The owner's list of the people who use Tavro: adding someone with a role
// and a PIN, changing a PIN and deactivating an account. The rules on
// names, PINs and the last owner are the server's; its messages are shown.
import { useState, type FormEvent } from "react";
import { UserCog } from "lucide-react";
import { toast } from "sonner";
import { useLocked, useServerData, useStillHere } from "../../api/data";
import { errorText } from "../../api/errors";
import type { Role, User } from "../../api/types";
import { createUserWrite, deactivateUserWrite, resetPINWrite, usersQuery } from "../../api/users";
import { useServerWrite } from "../../api/write";
import { roleLabel, useAuth } from "../../auth/AuthProvider";
import { Button } from "../../components/button";
import { Badge, Card, EmptyState, LoadingRows, StatusMark } from "../../components/display";
import { Field, SelectField } from "../../components/form";
import { LoadFailed } from "../../components/load-failed";
import { Screen } from "../../components/screen";

const roles: Role[] = ["cashier", "manager", "owner"];

function PinField({
  label,
  value,
  onChange,
  autoFocus,
}: {
  label: string;
  value: string;
  onChange: (pin: string) => void;
  autoFocus?: boolean;
}) {
  return (
    <Field
      label={label}
      type="password"
      inputMode="numeric"
      autoComplete="new-password"
      required
      autoFocus={autoFocus}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

function AddUserForm({ onAdded }: { onAdded: () => void }) {
  const locked = useLocked();
  const stillHere = useStillHere();
  const [name, setName] = useState("");
  const [role, setRole] = useState<Role>("cashier");
  const [pin, setPin] = useState("");
  const adding = useServerWrite(createUserWrite);
  const busy = adding.busy;

  const add = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || locked) return;
    try {
      await adding.run({ name, role, pin });
      if (!stillHere()) return;
      toast.success(name.trim() + " can now log in.");
      onAdded();
    } catch (err) {
      if (stillHere()) toast.error(errorText(err));
    }
  };

  return (
    <Card size="sm">
      <form onSubmit={add} aria-label="Add a user" className="grid gap-4 sm:grid-cols-[2fr_1fr_1fr_auto] sm:items-end">
        <Field label="Name" required autoFocus autoComplete="off" value={name} onChange={(e) => setName(e.target.value)} />
        <SelectField label="Role" value={role} onChange={(e) => setRole(e.target.value as Role)}>
          {roles.map((r) => (
            <option key={r} value={r}>
              {roleLabel(r)}
            </option>
          ))}
        </SelectField>
        <PinField label="PIN" value={pin} onChange={setPin} />
        <Button type="submit" variant="sun" disabled={busy || locked}>
          Add
        </Button>
      </form>
    </Card>
  );
}

export default function UsersScreen() {
  const { user: me, signOut } = useAuth();
  const locked = useLocked();
  const stillHere = useStillHere();
  const list = useServerData(usersQuery());
  const [adding, setAdding] = useState(false);
  // One PIN form open at a time; its digits belong to that person and are
  // dropped when another person's form opens, so that a PIN typed for one
  // is never saved on another.
  const [pinFor, setPinFor] = useState<string | null>(null);
  const [pin, setPin] = useState("");
  const [confirming, setConfirming] = useState<string | null>(null);
  const pinChange = useServerWrite(resetPINWrite);
  const deactivation = useServerWrite(deactivateUserWrite);
  const busy = pinChange.busy || deactivation.busy;

  const togglePin = (id: string) => {
    setPinFor(pinFor === id ? null : id);
    if (pinFor !== id) setPin("");
  };

  const savePin = async (e: FormEvent, u: User) => {
    e.preventDefault();
    if (busy || locked) return;
    try {
      await pinChange.run({ id: u.id, pin });
      if (!stillHere()) return;
      setPinFor(null);
      setPin("");
      if (u.id === me?.id) {
        // Changing one's own PIN ends the session on the server.
        toast.success("PIN changed. Please log in again.");
        await signOut();
      } else {
        toast.success(u.name + "'s PIN was changed.");
      }
    } catch (err) {
      if (stillHere()) toast.error(errorText(err));
    }
  };

  const deactivate = async (u: User) => {
    if (busy || locked) return;
    try {
      await deactivation.run(u.id);
      if (!stillHere()) return;
      setConfirming(null);
      toast.success(u.name + " can no longer log in.");
    } catch (err) {
      if (stillHere()) toast.error(errorText(err));
    }
  };

  const off = busy || locked;
  let body;
  if (list.data === undefined && list.error && !list.isFetching) {
    body = <LoadFailed messages={errorText(list.error, "Couldn't load the users.")} onRetry={() => void list.refetch()} />;
  } else if (list.data === undefined) {
    body = <LoadingRows count={3} className="h-16" />;
  } else if (list.data.length === 0) {
    body = (
      <EmptyState icon={<UserCog className="size-6" aria-hidden />} title="No users yet">
        Add the people who use Tavro. Each one gets a name, a role and a PIN to log in.
      </EmptyState>
    );
  } else {
    body = (
      <ul
        aria-label="People"
        className="grid divide-y divide-green-900/10 rounded-[var(--radius)] border border-green-900/15 bg-paper-light"
      >
        {list.data.map((u) => {
          const self = u.id === me?.id;
          return (
            <li key={u.id} aria-label={u.name} className="grid gap-3 p-4">
              <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
                <span className="font-semibold">{u.name}</span>
                <Badge variant="secondary">{roleLabel(u.role)}</Badge>
                {self ? <Badge variant="outline">You</Badge> : null}
                {u.active ? null : <StatusMark status="out" label="Deactivated" />}
                {u.active ? (
                  <div className="ml-auto flex flex-wrap items-center gap-2">
                    <Button variant="outline" size="sm" aria-expanded={pinFor === u.id} onClick={() => togglePin(u.id)}>
                      Change PIN
                    </Button>
                    {self ? (
                      <span className="text-sm text-ink-soft">You can't deactivate yourself.</span>
                    ) : confirming === u.id ? (
                      <>
                        <Button variant="destructive" size="sm" disabled={off} onClick={() => void deactivate(u)}>
                          Confirm deactivate
                        </Button>
                        <Button variant="ghost" size="sm" onClick={() => setConfirming(null)}>
                          Cancel
                        </Button>
                      </>
                    ) : (
                      <Button variant="destructive" size="sm" onClick={() => setConfirming(u.id)}>
                        Deactivate
                      </Button>
                    )}
                  </div>
                ) : null}
              </div>
              {u.active && pinFor === u.id ? (
                <form
                  onSubmit={(e) => void savePin(e, u)}
                  aria-label={`New PIN for ${u.name}`}
                  className="grid gap-3 sm:max-w-md sm:grid-cols-[1fr_auto] sm:items-end"
                >
                  <PinField label="New PIN" value={pin} onChange={setPin} autoFocus />
                  <Button type="submit" disabled={off}>
                    Save
                  </Button>
                </form>
              ) : null}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <Screen
      name="users"
      heading="Users"
      className="mx-auto grid max-w-4xl gap-5"
      actions={
        <Button variant="sun" aria-expanded={adding} onClick={() => setAdding(!adding)}>
          Add user
        </Button>
      }
    >
      {adding ? (
        <AddUserForm
          onAdded={() => {
            setAdding(false);
          }}
        />
      ) : null}
      {body}
    </Screen>
  );
}
