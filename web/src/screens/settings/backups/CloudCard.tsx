// The "Cloud backup" card: where the encrypted copies go (S3-compatible
// storage) and a test of the stored settings. The secret access key is
// never sent to the screen; its field stays empty, and a save without one
// keeps the stored secret.
import { useState, type FormEvent } from "react";
import { toast } from "sonner";
import { cloudSettingsQuery, setCloudSettingsWrite, testCloudWrite } from "../../../api/backup";
import { useLocked, useServerData, useStillHere } from "../../../api/data";
import { errorText } from "../../../api/errors";
import { useServerWrite } from "../../../api/write";
import { cloudBody, cloudForm, type CloudForm } from "../../../backups/rules";
import { Button } from "../../../components/button";
import { Card, CardContent, CardHeader, CardTitle, Notice } from "../../../components/display";
import { CheckboxField, Field } from "../../../components/form";

export function CloudCard() {
  const locked = useLocked();
  const stillHere = useStillHere();
  const settings = useServerData(cloudSettingsQuery());
  // Filled from the first load, then from each save's answer; a later
  // refresh in the background leaves what is being typed alone.
  const [form, setForm] = useState<CloudForm | null>(null);
  const [secretSet, setSecretSet] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const saving = useServerWrite(setCloudSettingsWrite);
  const testing = useServerWrite(testCloudWrite);
  const busy = saving.busy || testing.busy;
  if (form === null && settings.data) {
    setForm(cloudForm(settings.data));
    setSecretSet(settings.data.secret_set);
  }

  const edit = (k: Exclude<keyof CloudForm, "enabled">) => (e: React.ChangeEvent<HTMLInputElement>) => {
    if (!form) return;
    setError(null);
    setForm({ ...form, [k]: e.target.value });
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    if (!form || busy || locked) return;
    setError(null);
    try {
      const saved = await saving.run(cloudBody(form));
      if (!stillHere()) return;
      setForm(cloudForm(saved));
      setSecretSet(saved.secret_set);
      toast.success("Cloud backup settings saved");
    } catch (err) {
      if (stillHere()) setError(errorText(err, "Couldn't save cloud backup settings."));
    }
  };

  const test = async () => {
    try {
      await testing.run();
      if (stillHere()) toast.success("Connection works");
    } catch (err) {
      if (stillHere()) toast.error(errorText(err, "Couldn't connect."));
    }
  };

  const off = !form || busy || locked;
  const loadError = settings.error && !settings.data ? errorText(settings.error, "Couldn't load cloud backup settings.") : null;
  return (
    <Card data-card="cloud" role="region" aria-labelledby="cloud-title">
      <CardHeader>
        <CardTitle id="cloud-title">Cloud backup</CardTitle>
      </CardHeader>
      <form onSubmit={save} className="grid gap-4" aria-label="Cloud backup settings">
        {loadError ? <Notice kind="alert">{loadError}</Notice> : null}
        <CheckboxField
          label="Enabled"
          checked={form?.enabled ?? false}
          disabled={!form}
          onChange={(enabled) => form && setForm({ ...form, enabled })}
        />
        <Field
          label="Endpoint"
          inputMode="url"
          autoComplete="off"
          value={form?.endpoint ?? ""}
          disabled={!form}
          onChange={edit("endpoint")}
        />
        <div className="grid gap-4 sm:grid-cols-2">
          <Field label="Bucket" autoComplete="off" value={form?.bucket ?? ""} disabled={!form} onChange={edit("bucket")} />
          <Field label="Region" autoComplete="off" value={form?.region ?? ""} disabled={!form} onChange={edit("region")} />
        </div>
        <Field label="Folder prefix" autoComplete="off" value={form?.prefix ?? ""} disabled={!form} onChange={edit("prefix")} />
        <Field
          label="Access key id"
          autoComplete="off"
          spellCheck={false}
          value={form?.access_key_id ?? ""}
          disabled={!form}
          onChange={edit("access_key_id")}
        />
        <Field
          label="Secret access key"
          type="password"
          autoComplete="new-password"
          spellCheck={false}
          placeholder={secretSet ? "•••••• (saved)" : ""}
          value={form?.secret ?? ""}
          disabled={!form}
          onChange={edit("secret")}
        />
        <CardContent>
          <p role="alert" className="min-h-5 text-sm text-stamp">
            {error ?? ""}
          </p>
          <div className="flex flex-wrap gap-3">
            <Button type="submit" disabled={off} aria-label="Save cloud backup settings">
              Save
            </Button>
            <Button variant="outline" disabled={off} onClick={() => void test()}>
              Test connection
            </Button>
          </div>
        </CardContent>
      </form>
    </Card>
  );
}
