// The front end's imports run one way: this check reads the import graph of src/ (every static
// `import … from`, `export … from`, bare `import "…"` and literal `import("…")` between our own
// modules) and fails on any circle in it, naming the modules of each.
//
//   node tools/import-cycles.js [dir]     (dir: src/ beside this folder by default)

import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const STATIC_FORMS = [
  /^\s*(?:import|export)\b[^;]*?\bfrom\s*["']([^"']+)["']/gm,
  /^\s*import\s*["']([^"']+)["']/gm,
];
const DYNAMIC_FORM = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

/**
 * The relative paths a module's source imports, in the order they appear.
 * Type imports inside JSDoc comments (`{import("./x.js").T}`) are not imports and are left out.
 * @param {string} source
 * @returns {string[]}
 */
export function importSpecifiers(source) {
  /** @type {string[]} */
  const found = [];
  for (const form of STATIC_FORMS) {
    for (const match of source.matchAll(form)) found.push(match[1]);
  }
  for (const line of source.split("\n")) {
    const code = line.trimStart();
    if (code.startsWith("*") || code.startsWith("//") || code.startsWith("/*")) continue;
    for (const match of code.matchAll(DYNAMIC_FORM)) {
      if (!/\{\s*$|typeof\s*$/.test(code.slice(0, match.index))) found.push(match[1]);
    }
  }
  return found.filter((target) => target.startsWith("./") || target.startsWith("../"));
}

/**
 * Every script module under dir and the script modules each imports, as paths relative to dir.
 * @param {string} dir
 * @returns {Map<string, string[]>}
 */
export function importGraph(dir) {
  /** @type {Map<string, string[]>} */
  const graph = new Map();
  /** @param {string} at */
  const walk = (at) => {
    for (const name of readdirSync(at).sort()) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.[cm]?js$/.test(name)) {
        const targets = importSpecifiers(readFileSync(path, "utf8"))
          .map((target) =>
            relative(dir, resolve(dirname(path), target))
              .split("\\")
              .join("/"),
          )
          .filter((target) => /\.[cm]?js$/.test(target));
        graph.set(relative(dir, path).split("\\").join("/"), [...new Set(targets)]);
      }
    }
  };
  walk(dir);
  return graph;
}

/**
 * The circles of a graph: each strongly connected group of more than one module, or a module
 * that imports itself, as its modules (sorted) and one path around it (ending where it starts).
 * @param {Map<string, string[]>} graph
 * @returns {{modules: string[], path: string[]}[]}
 */
export function findCycles(graph) {
  // Tarjan's strongly connected components, without recursion.
  /** @type {Map<string, number>} */ const index = new Map();
  /** @type {Map<string, number>} */ const low = new Map();
  /** @type {string[]} */ const stack = [];
  /** @type {Set<string>} */ const onStack = new Set();
  /** @type {string[][]} */ const groups = [];
  let next = 0;
  const edges = (/** @type {string} */ node) => (graph.get(node) ?? []).filter((t) => graph.has(t));
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    /** @type {{node: string, at: number}[]} */
    const frames = [{ node: root, at: 0 }];
    index.set(root, next);
    low.set(root, next++);
    stack.push(root);
    onStack.add(root);
    while (frames.length > 0) {
      const frame = frames[frames.length - 1];
      const out = edges(frame.node);
      if (frame.at < out.length) {
        const target = out[frame.at++];
        if (!index.has(target)) {
          index.set(target, next);
          low.set(target, next++);
          stack.push(target);
          onStack.add(target);
          frames.push({ node: target, at: 0 });
        } else if (onStack.has(target)) {
          low.set(
            frame.node,
            Math.min(
              /** @type {number} */ (low.get(frame.node)),
              /** @type {number} */ (index.get(target)),
            ),
          );
        }
        continue;
      }
      frames.pop();
      if (frames.length > 0) {
        const parent = frames[frames.length - 1].node;
        low.set(
          parent,
          Math.min(
            /** @type {number} */ (low.get(parent)),
            /** @type {number} */ (low.get(frame.node)),
          ),
        );
      }
      if (low.get(frame.node) === index.get(frame.node)) {
        /** @type {string[]} */
        const group = [];
        let member;
        do {
          member = /** @type {string} */ (stack.pop());
          onStack.delete(member);
          group.push(member);
        } while (member !== frame.node);
        if (group.length > 1 || edges(frame.node).includes(frame.node)) groups.push(group);
      }
    }
  }
  return groups.map((group) => ({ modules: [...group].sort(), path: pathAround(group, edges) }));
}

/**
 * One path through a circle's modules that comes back to its first (breadth first, so short).
 * @param {string[]} group
 * @param {(node: string) => string[]} edges
 * @returns {string[]}
 */
function pathAround(group, edges) {
  const members = new Set(group);
  const start = [...group].sort()[0];
  /** @type {Map<string, string>} */
  const cameFrom = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const node = /** @type {string} */ (queue.shift());
    for (const target of edges(node)) {
      if (!members.has(target)) continue;
      if (target === start) {
        const path = [node];
        while (path[0] !== start) path.unshift(/** @type {string} */ (cameFrom.get(path[0])));
        return [...path, start];
      }
      if (!cameFrom.has(target)) {
        cameFrom.set(target, node);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = resolve(process.argv[2] ?? fileURLToPath(new URL("../src/", import.meta.url)));
  const graph = importGraph(dir);
  const cycles = findCycles(graph);
  if (cycles.length === 0) {
    console.log(`No import circle among the ${graph.size} modules of ${dir}.`);
  } else {
    console.error(`${cycles.length} import circle(s) in ${dir}:`);
    for (const { modules, path } of cycles) {
      console.error(`  ${modules.length} modules: ${modules.join(", ")}`);
      console.error(`    for one: ${path.join(" -> ")}`);
    }
    process.exitCode = 1;
  }
}
