// First-run setup: the shop, the owner's account, the receipt width, the
// recovery key and how to add stock; or the shop restored from a backup.
import { useCallback, useState, type FormEvent, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { errorText } from "../../api/errors";
import { IMPORT_TEMPLATE_URL } from "../../api/inventory";
import { getPOSSettings, settingsKeys, updatePOSSettings } from "../../api/settings";
import { setUpShopWrite } from "../../api/setup";
import { useServerWrite, write } from "../../api/write";
import { useAuth } from "../../auth/AuthProvider";
import { RecoveryKeyPanel } from "../../backups/RecoveryKey";
import { RestoreDialog } from "../../backups/RestoreDialog";
import { Button, buttonClass } from "../../components/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle, Steps } from "../../components/display";
import { Field } from "../../components/form";
import { Logo } from "../../components/logo";
import { cn } from "../../lib/cn";
import { nameProblem, pinProblem, widthChange } from "./rules";

type StepId = "shop" | "owner" | "width" | "key" | "stock";

const steps: { id: StepId; label: string }[] = [
  { id: "shop", label: "Your shop" },
  { id: "owner", label: "Your account" },
  { id: "width", label: "Receipt" },
  { id: "key", label: "Recovery key" },
  { id: "stock", label: "Stock" },
];

// The receipt width, saved only when it differs from the stored one.
const receiptWidthWrite = write(
  async (width: number) => {
    const body = widthChange(await getPOSSettings(), width);
    if (body) await updatePOSSettings(body);
  },
  () => [settingsKeys.pos],
);

export default function SetupWizard() {
  const { setUser, refreshStatus, locked } = useAuth();
  const navigate = useNavigate();
  const [step, setStep] = useState<StepId>("shop");
  const [form, setForm] = useState({ shop_name: "", shop_phone: "", owner_name: "", owner_pin: "", confirm: "" });
  const [width, setWidth] = useState(80);
  const [keyLater, setKeyLater] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const creating = useServerWrite(setUpShopWrite);
  const widthSaving = useServerWrite(receiptWidthWrite);
  // Opening the shop once it is set up: its status asked again.
  const [opening, setOpening] = useState(false);
  const busy = creating.busy || widthSaving.busy || opening;
  const set = (k: keyof typeof form) => (e: React.ChangeEvent<HTMLInputElement>) => setForm({ ...form, [k]: e.target.value });

  const go = (s: StepId) => {
    setError(null);
    setStep(s);
  };
  // Confirmed now or before: either way the key step is done.
  const keyConfirmed = useCallback(() => {
    setError(null);
    setStep("stock");
  }, []);

  const createShop = async (e: FormEvent) => {
    e.preventDefault();
    const problem = nameProblem(form.owner_name) ?? pinProblem(form.owner_pin, form.confirm);
    if (problem) return setError(problem);
    setError(null);
    try {
      const owner = await creating.run({
        shop_name: form.shop_name,
        shop_phone: form.shop_phone,
        owner_name: form.owner_name,
        owner_pin: form.owner_pin,
      });
      // The server signed the owner in; so does the screen, at once, so the
      // next step's requests go out as the owner.
      setUser(owner);
      go("width");
    } catch (err) {
      setError(errorText(err, "Setup failed."));
    }
  };

  const saveWidth = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    try {
      await widthSaving.run(width);
      go("key");
    } catch (err) {
      setError(errorText(err, "Couldn't save the receipt width."));
    }
  };

  const finish = async (next: string) => {
    setOpening(true);
    setError(null);
    navigate("/setup", { replace: true, state: { next } });
    try {
      await refreshStatus();
      toast.success("Your shop is ready.");
    } catch (err) {
      setError(errorText(err, "Couldn't open your shop."));
      setOpening(false);
    }
  };

  const heading = step === "shop" || form.shop_name.trim() === "" ? "Welcome to Tavro" : form.shop_name.trim();
  return (
    <main data-screen="setup" className="min-h-full bg-paper-light px-4 py-8">
      <div className="mx-auto grid max-w-xl gap-6">
        <Logo variant="wordmarkOnLight" className="h-14 justify-self-start" />
        <h1 className="font-sign text-3xl text-green-950">{heading}</h1>
        <Steps steps={steps} current={step} label="Setup steps" compact />
        <Card>
          {step === "shop" ? (
            <StepForm
              title="About your shop"
              text="Tell us about your shop. You'll be the owner."
              error={error}
              onSubmit={(e) => (e.preventDefault(), go("owner"))}
            >
              <Field label="Shop name" required value={form.shop_name} onChange={set("shop_name")} autoFocus />
              <Field label="Shop phone" type="tel" inputMode="tel" value={form.shop_phone} onChange={set("shop_phone")} />
              <Actions>
                <Button variant="link" className="mr-auto px-0" onClick={() => setRestoring(true)}>
                  Restore from a backup instead
                </Button>
                <Button type="submit" variant="sun" size="lg">
                  Next
                </Button>
              </Actions>
            </StepForm>
          ) : null}
          {step === "owner" ? (
            <StepForm
              title="Your account"
              text="Choose the name and PIN you'll sign in with."
              error={error}
              onSubmit={createShop}
              noValidate
            >
              <Field label="Your name" required value={form.owner_name} onChange={set("owner_name")} autoFocus />
              <Field
                label="PIN"
                type="password"
                inputMode="numeric"
                autoComplete="new-password"
                required
                value={form.owner_pin}
                onChange={set("owner_pin")}
              />
              <Field
                label="Confirm PIN"
                type="password"
                inputMode="numeric"
                autoComplete="new-password"
                required
                value={form.confirm}
                onChange={set("confirm")}
              />
              <Actions>
                <Button variant="outline" size="lg" onClick={() => go("shop")} disabled={busy}>
                  Back
                </Button>
                <Button type="submit" variant="sun" size="lg" disabled={busy}>
                  Create shop
                </Button>
              </Actions>
            </StepForm>
          ) : null}
          {step === "width" ? (
            <StepForm title="Receipt paper" text="Which width is your receipt printer?" error={error} onSubmit={saveWidth}>
              <div role="radiogroup" aria-label="Receipt width" className="grid grid-cols-2 gap-3">
                {[58, 80].map((w) => (
                  <label
                    key={w}
                    className={cn(
                      "flex h-20 cursor-pointer items-center justify-center gap-2 rounded-[var(--radius)] border-2 text-lg font-semibold",
                      width === w ? "border-green-900 bg-green-100" : "border-green-900/15",
                    )}
                  >
                    <input
                      type="radio"
                      name="receipt-width"
                      className="size-5 accent-green-900"
                      checked={width === w}
                      onChange={() => setWidth(w)}
                    />
                    {w} mm
                  </label>
                ))}
              </div>
              <Actions>
                <Button type="submit" variant="sun" size="lg" disabled={busy || locked}>
                  Continue
                </Button>
              </Actions>
            </StepForm>
          ) : null}
          {step === "key" ? (
            <div className="grid gap-5">
              <RecoveryKeyPanel onConfirmed={keyConfirmed} />
              <Actions>
                <Button
                  variant="ghost"
                  onClick={() => {
                    setKeyLater(true);
                    go("stock");
                  }}
                >
                  I'll do this later
                </Button>
              </Actions>
            </div>
          ) : null}
          {step === "stock" ? (
            <StepForm title="Add your stock" text="You can always do this later from Products." error={error}>
              {keyLater ? (
                <p className="rounded-[var(--radius)] bg-paper-deep p-3 text-sm">
                  The recovery key stays visible in Settings until you confirm it. Without it, a backup from another computer can't be
                  opened.
                </p>
              ) : null}
              <div className="grid gap-3">
                <Button variant="sun" size="xl" disabled={busy} onClick={() => void finish("/import")}>
                  Import from a spreadsheet
                </Button>
                <a className={buttonClass("link", "default", "justify-self-center")} href={IMPORT_TEMPLATE_URL}>
                  Download the spreadsheet template
                </a>
                <Button variant="outline" size="xl" disabled={busy} onClick={() => void finish("/products")}>
                  I'll add products myself
                </Button>
              </div>
            </StepForm>
          ) : null}
        </Card>
      </div>
      {restoring ? <RestoreDialog mode="setup" source="file" shopName="" onClose={() => setRestoring(false)} /> : null}
    </main>
  );
}

function StepForm({
  title,
  text,
  error,
  onSubmit,
  noValidate,
  children,
}: {
  noValidate?: boolean;
  title: string;
  text: string;
  error: string | null;
  onSubmit?: (e: FormEvent) => void;
  children: ReactNode;
}) {
  const body = (
    <>
      <CardHeader>
        <CardTitle>{title}</CardTitle>
        <CardDescription>{text}</CardDescription>
      </CardHeader>
      <CardContent>
        {children}
        <p role="alert" className="min-h-6 text-sm text-stamp">
          {error ?? ""}
        </p>
      </CardContent>
    </>
  );
  return onSubmit ? (
    <form className="grid gap-5" onSubmit={onSubmit} noValidate={noValidate}>
      {body}
    </form>
  ) : (
    <div className="grid gap-5">{body}</div>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className="flex flex-wrap justify-end gap-3">{children}</div>;
}
