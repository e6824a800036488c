import type { ButtonHTMLAttributes, Ref } from "react";
import { cn } from "../lib/cn";

export type ButtonVariant = "default" | "sun" | "outline" | "secondary" | "ghost" | "destructive" | "link";
export type ButtonSize = "default" | "sm" | "lg" | "xl" | "icon" | "icon-sm" | "icon-lg";

const variants: Record<ButtonVariant, string> = {
  default: "bg-green-900 text-paper-light hover:bg-green-800",
  sun: "bg-sun text-ink hover:brightness-95",
  outline: "border border-green-900/25 bg-paper-light text-ink hover:bg-green-100",
  secondary: "bg-green-100 text-green-900 hover:bg-green-300/60",
  ghost: "text-ink hover:bg-green-100",
  destructive: "bg-stamp-pale text-stamp hover:bg-stamp hover:text-paper-light",
  link: "text-green-800 underline-offset-4 hover:underline",
};

const sizes: Record<ButtonSize, string> = {
  default: "h-11 px-4",
  sm: "h-11 px-3 text-sm",
  lg: "h-12 px-5",
  xl: "h-16 px-6 text-lg",
  icon: "size-11",
  "icon-sm": "size-11",
  "icon-lg": "size-12",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  ref?: Ref<HTMLButtonElement>;
}

export function buttonClass(variant: ButtonVariant = "default", size: ButtonSize = "default", extra?: string) {
  return cn(
    "inline-flex min-h-11 shrink-0 items-center justify-center gap-2 rounded-[var(--radius)] font-semibold whitespace-nowrap",
    "transition-[transform,background-color,color] outline-none focus-visible:ring-3 focus-visible:ring-green-600/50",
    "active:scale-[0.98] motion-reduce:active:scale-100 disabled:pointer-events-none disabled:opacity-50",
    variants[variant],
    sizes[size],
    extra,
  );
}

export function Button({ variant = "default", size = "default", className, type = "button", ...props }: ButtonProps) {
  return <button data-slot="button" data-variant={variant} type={type} className={buttonClass(variant, size, className)} {...props} />;
}
