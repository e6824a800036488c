import { Hammer } from "lucide-react";
import { EmptyState } from "../components/display";

// Stands in for a screen that a later version of Tavro brings.
export function Later({ title }: { title: string }) {
  return (
    <section data-screen="later" aria-labelledby="later-title" className="mx-auto max-w-2xl">
      <h1 id="later-title" className="mb-2 font-sign text-2xl text-green-950">
        {title}
      </h1>
      <EmptyState icon={<Hammer className="size-6" aria-hidden />} title="Not built yet">
        This screen is coming in a later version of Tavro.
      </EmptyState>
    </section>
  );
}
