// What could not be loaded, with a Retry that asks for it again: as a bar
// inside a dialog or a card (`inline`), or as notices beside the button.
import { Button } from "./button";
import { Notice } from "./display";

export function LoadFailed({ messages, onRetry, inline = false }: { messages: string | string[]; onRetry: () => void; inline?: boolean }) {
  const all = typeof messages === "string" ? [messages] : messages;
  if (inline) {
    return (
      <div role="alert" className="flex items-center justify-between gap-2 rounded-[var(--radius)] bg-stamp-pale px-3 py-2 text-stamp">
        {all.join(" ")}
        <Button size="sm" variant="outline" onClick={onRetry}>
          Retry
        </Button>
      </div>
    );
  }
  return (
    <div className="flex flex-wrap items-center gap-3">
      {all.map((m) => (
        <Notice key={m} kind="alert">
          {m}
        </Notice>
      ))}
      <Button variant="outline" size="sm" onClick={onRetry}>
        Retry
      </Button>
    </div>
  );
}
