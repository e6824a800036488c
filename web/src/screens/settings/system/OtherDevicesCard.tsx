// The "Other devices" card: LAN mode, which lets phones and tablets on the
// shop's network open the screen, and the addresses they use, each with a
// QR code to scan. Switching restarts the server on its new address.
import { useEffect, useState } from "react";
import QRCode from "qrcode";
import { useLocked, useServerData, useStillHere } from "../../../api/data";
import { errorText } from "../../../api/errors";
import { lanQuery, setLANWrite } from "../../../api/system";
import { useServerWrite } from "../../../api/write";
import { Button } from "../../../components/button";
import { Card, CardContent, CardHeader, CardTitle, Notice } from "../../../components/display";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../../components/dialog";
import { CheckboxField } from "../../../components/form";

export const QR_SIZE = 160;

export function OtherDevicesCard() {
  const locked = useLocked();
  const stillHere = useStillHere();
  const lan = useServerData({ ...lanQuery(), staleTime: Infinity });
  // The state the user asked for, while the confirmation is open.
  const [asked, setAsked] = useState<boolean | null>(null);
  const switching = useServerWrite(setLANWrite);
  const busy = switching.busy;
  const [error, setError] = useState<string | null>(null);

  const change = async () => {
    if (asked === null || busy || locked) return;
    setError(null);
    try {
      // A restart is marked by the request; the page reloads once the
      // server is back on its new address.
      await switching.run(asked);
    } catch (err) {
      if (stillHere()) setError(errorText(err, "Couldn't change the network setting."));
    } finally {
      setAsked(null);
    }
  };

  const state = lan.data;
  return (
    <Card data-card="other-devices" role="region" aria-labelledby="other-devices-title">
      <CardHeader>
        <CardTitle id="other-devices-title">Other devices</CardTitle>
      </CardHeader>
      <CardContent>
        {lan.error && !state ? <Notice kind="alert">{errorText(lan.error, "Couldn't load network settings.")}</Notice> : null}
        <CheckboxField
          label="Allow other devices on this network"
          checked={state?.enabled ?? false}
          disabled={!state || busy || locked}
          note="Other devices must be on the shop's Wi-Fi. Each person logs in with their PIN."
          onChange={(on) => {
            setError(null);
            setAsked(on);
          }}
        />
        {error !== null ? <Notice kind="alert">{error}</Notice> : null}
        {state?.enabled && state.urls.length > 0 ? (
          <ul className="flex flex-wrap gap-6" aria-label="Addresses for other devices">
            {state.urls.map((url) => (
              <li key={url} className="grid justify-items-start gap-2">
                <span className="font-mono break-all">{url}</span>
                <QRImage text={url} />
              </li>
            ))}
          </ul>
        ) : null}
      </CardContent>
      {asked !== null ? (
        <Dialog open onOpenChange={(open) => !open && !busy && setAsked(null)}>
          <DialogContent showClose={!busy}>
            <DialogHeader>
              <DialogTitle>{asked ? "Turn on other devices" : "Turn off other devices"}</DialogTitle>
            </DialogHeader>
            <DialogBody>
              <p>All devices will reconnect. Continue?</p>
            </DialogBody>
            <DialogFooter>
              <Button variant="outline" disabled={busy} onClick={() => setAsked(null)}>
                Cancel
              </Button>
              <Button disabled={busy || locked} onClick={() => void change()}>
                Continue
              </Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
      ) : null}
    </Card>
  );
}

// The address as a QR code for a phone's camera; left out when it cannot be
// drawn.
function QRImage({ text }: { text: string }) {
  const [drawn, setDrawn] = useState<{ text: string; src: string } | null>(null);
  useEffect(() => {
    let current = true;
    QRCode.toDataURL(text, { margin: 1, width: QR_SIZE }).then(
      (src) => current && setDrawn({ text, src }),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [text]);
  if (drawn?.text !== text) return null;
  return <img src={drawn.src} width={QR_SIZE} height={QR_SIZE} alt={"QR code for " + text} />;
}
