// The mark (a receipt-shaped tag with the initial) and the wordmarks, as
// SVG data addresses built into the script.
const GREEN = "#002a19";
const CREAM = "#f8f6ec";
const SUN = "#f9cc2f";

function mark(tag: string, letter: string) {
  return (
    `<g transform="rotate(-7 32 32)"><path fill="${tag}" d="M12 6H52V50L48 56L44 50L40 56L36 50L32 56L28 50L24 56L20 50L16 56L12 50Z"/>` +
    `<path fill="${letter}" d="M19 13H45V23H41V19H36V35H39V39H25V35H28V19H23V23H19Z"/>` +
    `<rect x="24" y="42" width="16" height="4" rx="2" fill="${SUN}"/></g>`
  );
}

function svg(viewBox: string, body: string) {
  const s = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${viewBox}" role="img" aria-label="Tavro"><title>Tavro</title>${body}</svg>`;
  return "data:image/svg+xml," + encodeURIComponent(s);
}

function wordmark(tag: string, letter: string, words: string) {
  return svg(
    "0 0 192 64",
    mark(tag, letter) +
      `<text x="66" y="45" fill="${words}" font-family="Rockwell, Georgia, serif" font-weight="900" font-size="36">Tavro</text>`,
  );
}

const logos = {
  dark: svg("0 0 64 64", mark(GREEN, CREAM)),
  light: svg("0 0 64 64", mark(CREAM, GREEN)),
  wordmarkOnDark: wordmark(CREAM, GREEN, CREAM),
  wordmarkOnLight: wordmark(GREEN, CREAM, GREEN),
};

export function Logo({ variant, className }: { variant: keyof typeof logos; className?: string }) {
  return <img src={logos[variant]} alt="Tavro" title="Tavro" className={className} />;
}
