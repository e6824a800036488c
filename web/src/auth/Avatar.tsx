import { cn } from "../lib/cn";

export function initial(name: string): string {
  const t = name.trim();
  return t === "" ? "?" : [...t][0].toUpperCase();
}

export function Avatar({ name, small }: { name: string; small?: boolean }) {
  return (
    <span
      aria-hidden
      className={cn(
        "grid shrink-0 place-items-center rounded-full bg-green-900 font-sign text-paper-light",
        small ? "size-10 text-lg" : "size-16 text-2xl",
      )}
    >
      {initial(name)}
    </span>
  );
}
