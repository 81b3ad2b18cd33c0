// The import-circle check of the test command: what it reads as an import, and the circles it
// finds in a graph of modules on disk.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";

import { findCycles, importGraph, importSpecifiers } from "../../tools/import-cycles.js";

describe("import-circle check", () => {
  test("reads every form of import between own modules, and no type in a comment", () => {
    const source = [
      'import { a } from "./a.js";',
      "import {",
      "  b,",
      '} from "../b.js";',
      'export { c } from "./c.js";',
      'export * from "./d.js";',
      'import "./e.css";',
      'import { chromium } from "playwright-core";',
      '/** @typedef {import("./typed.js").T} T */',
      ' * @param {import("./param.js").P} p',
      'const lazy = () => import("./lazy.js");',
    ].join("\n");
    assert.deepEqual(importSpecifiers(source), [
      "./a.js",
      "../b.js",
      "./c.js",
      "./d.js",
      "./e.css",
      "./lazy.js",
    ]);
  });

  /** @type {[string, Record<string, string>, string[][]][]} */
  const cases = [
    [
      "one-way layers",
      {
        "main.js": 'import { init } from "./page/root.js";',
        "page/root.js": 'import { frame } from "./frame.js";\nimport { s } from "./screen.js";',
        "page/screen.js": 'import { frame } from "./frame.js";\nimport "../base/bridge.js";',
        "page/frame.js": 'import { bridge } from "../base/bridge.js";',
        "base/bridge.js": "export const bridge = 1;",
      },
      [],
    ],
    [
      "a screen that imports the root back",
      {
        "page/root.js": 'import { s } from "./screen.js";',
        "page/screen.js": 'import { frame } from "./frame.js";',
        "page/frame.js": 'export { init } from "./root.js";',
        "base/bridge.js": "export const bridge = 1;",
      },
      [["page/frame.js", "page/root.js", "page/screen.js"]],
    ],
    [
      "a module that imports itself, beside a two-module circle",
      {
        "a.js": 'import { a } from "./a.js";',
        "b.js": 'import { c } from "./c.js";',
        "c.js": 'import { b } from "./b.js";',
      },
      [["a.js"], ["b.js", "c.js"]],
    ],
  ];

  const roots = /** @type {string[]} */ ([]);
  after(() => roots.forEach((root) => rmSync(root, { recursive: true, force: true })));

  for (const [name, files, expected] of cases) {
    test(`finds ${expected.length} circle(s) in ${name}`, () => {
      const root = mkdtempSync(join(tmpdir(), "import-cycles-"));
      roots.push(root);
      for (const [path, text] of Object.entries(files)) {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
      }
      const cycles = findCycles(importGraph(root));
      assert.deepEqual(
        cycles.map((cycle) => cycle.modules).sort(),
        expected.map((modules) => [...modules].sort()),
      );
      for (const { modules, path } of cycles) {
        assert.equal(path[0], path[path.length - 1], "the path comes back to where it starts");
        assert.ok(path.every((module) => modules.includes(module)));
      }
    });
  }
});
