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

// Every date and every moment the screen writes out, in the browser's own
// language and order: a day ("YYYY-MM-DD", or a Date taken as its local
// day) as a date, an instant (the server's RFC 3339 text, or a Date) as a
// date with the time of day. Text that is no date is shown as it came.
const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export function formatDate(day: string | Date): string {
  if (day instanceof Date) return Number.isNaN(day.getTime()) ? "" : dateFormat.format(day);
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return day;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(d.getTime()) ? day : dateFormat.format(d);
}

export function formatDateTime(at: string | Date): string {
  const d = at instanceof Date ? at : new Date(at);
  if (Number.isNaN(d.getTime())) return at instanceof Date ? "" : at;
  return dateTimeFormat.format(d);
}
