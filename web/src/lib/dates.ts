// Dates as the shop's lists and reports take them: YYYY-MM-DD in the
// browser's local time.
export function localDate(now: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}`;
}

export interface DayRange {
  from: string;
  to: string;
}

// The first of the month to today.
export function monthSoFar(now: Date): DayRange {
  const to = localDate(now);
  return { from: to.slice(0, 8) + "01", to };
}

export function today(now: Date): DayRange {
  const d = localDate(now);
  return { from: d, to: d };
}

// Which quick range, if any, the dates match exactly.
export function quickRangeOf(r: DayRange, now: Date): "today" | "month" | "" {
  const t = today(now);
  if (r.from === t.from && r.to === t.to) return "today";
  const m = monthSoFar(now);
  if (r.from === m.from && r.to === m.to) return "month";
  return "";
}
