// The front end's linter: the recommended rules, and markup that is safe by construction. Only
// the html tag's output (src/base/html.js) may reach innerHTML, outerHTML or
// insertAdjacentHTML: a tagged template `html`…`` or unwrapMarkup(…), which takes nothing else.

import js from "@eslint/js";
import noUnsanitized from "eslint-plugin-no-unsanitized";
import globals from "globals";

const markupOnly = {
  escape: { taggedTemplates: ["html"], methods: ["unwrapMarkup"] },
  variableTracing: false,
};

export default [
  { ignores: ["node_modules/", "../dist/"] },
  js.configs.recommended,
  {
    files: ["src/**/*.js"],
    languageOptions: { globals: globals.browser },
    plugins: { "no-unsanitized": noUnsanitized },
    rules: {
      "no-unsanitized/property": ["error", markupOnly],
      "no-unsanitized/method": ["error", markupOnly],
    },
  },
  {
    files: ["test/**/*.js", "tools/**/*.js", "*.config.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
