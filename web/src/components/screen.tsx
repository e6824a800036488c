// A back-office screen: a section named by its heading, the heading and the
// screen's actions on one row, then the screen's body. `name` gives the
// heading's id (`${name}-title`).
import type { HTMLAttributes, ReactNode } from "react";

type ScreenProps = Omit<HTMLAttributes<HTMLElement>, "title"> & { name: string; heading: ReactNode; actions?: ReactNode };

export function Screen({ name, heading, actions, children, ...props }: ScreenProps) {
  return (
    <section aria-labelledby={`${name}-title`} {...props}>
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h1 id={`${name}-title`} className="font-sign text-2xl text-green-950">
          {heading}
        </h1>
        {actions}
      </div>
      {children}
    </section>
  );
}
