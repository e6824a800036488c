// The place to go after setup, from the route state: only a path of this
// page ("/pos"), never another site ("//evil.example").
export function safeNext(state: unknown): string {
  const next = state !== null && typeof state === "object" ? (state as { next?: unknown }).next : undefined;
  return typeof next === "string" && next.startsWith("/") && !next.startsWith("//") ? next : "/";
}
