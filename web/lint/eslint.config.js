// The web screen's lint, run from web/ (scripts/web-lint): TypeScript's,
// React's hook and TanStack Query's rules on the sources, the plain
// JavaScript ones on the browser tests and scripts, and the screens' edges:
// a screen imports no other screen, and nothing outside the screens
// imports one (only the route table, App.tsx, loads them). Formatting is Prettier's (web/.prettierrc.json);
// eslint-config-prettier turns off the rules that would argue with it.
import js from "@eslint/js";
import pluginQuery from "@tanstack/eslint-plugin-query";
import prettier from "eslint-config-prettier";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "lint/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "vite.config.ts"],
    extends: [
      js.configs.recommended,
      ...tseslint.configs.recommended,
      reactHooks.configs.flat.recommended,
      ...pluginQuery.configs["flat/recommended"],
    ],
    languageOptions: { globals: globals.browser },
    rules: {
      // An unused argument named _ is there on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  // What screens share lives in components/, lib/, api/ and the folders of
  // the shared parts (cart/, receipts/, voids/, ...). The till's product
  // search is still under sell/, where the receive screen also uses it.
  {
    files: ["src/screens/*/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ regex: "^\\.\\./[^./]", message: "A screen imports no other screen; shared parts go in components/ or lib/." }] },
      ],
    },
  },
  {
    files: ["src/screens/*/*/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [{ regex: "^\\.\\./\\.\\./[^./]", message: "A screen imports no other screen; shared parts go in components/ or lib/." }] },
      ],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/screens/**", "src/App.tsx"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ regex: "(^|/)screens/", message: "Only the route table loads a screen." }] }],
    },
  },
  {
    files: ["e2e/**/*.mjs", "scripts/**/*.mjs"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  prettier,
);
