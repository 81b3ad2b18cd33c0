// Builds the two pages into ../dist, the folder the desktop build embeds into the program, which
// then holds exactly the two pages, their two modules and style sheets, and the shared module
// and style sheet named "base".
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (/** @type {string} */ path) => fileURLToPath(new URL(path, import.meta.url));

const sharedSources = [
  here("./src/base/"),
  here("./src/charts/"),
  here("./src/styles/base.css"),
  here("./src/styles/fonts.css"),
];

export default defineConfig({
  root: here("."),
  base: "/",
  publicDir: false,
  logLevel: "warn",
  build: {
    // What the shell's web views (WebKitGTK) run as written: no lowering of the sources.
    target: "es2022",
    outDir: here("../dist"),
    emptyOutDir: true,
    sourcemap: false,
    // The fonts travel inside the shared style sheet, so the embedded files stay the eight the
    // shell serves by their extension (html, js, css) and nothing else is ever requested.
    assetsInlineLimit: () => true,
    // The web views the shell uses all load module preloads natively.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The shared module is an entry of its own so that it carries the whole command layer and
      // every helper, whichever of them the two pages use today.
      input: {
        main: here("./index.html"),
        reports: here("./reports.html"),
        base: here("./src/base/index.js"),
      },
      preserveEntrySignatures: "exports-only",
      output: {
        manualChunks: (id) =>
          sharedSources.some((path) => id.startsWith(path)) ? "base" : undefined,
      },
    },
  },
});
