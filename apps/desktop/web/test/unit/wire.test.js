// Wiring by id: a listener reaches the element with that id, and an id the page lacks is
// reported (thrown under the page rig, logged in the product) unless the call says it may be
// absent.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, mock, test } from "node:test";

import { byId, wire } from "../../src/base/wire.js";

/** A page of one button, `#present`, that records the listeners added to it. */
function fakePage() {
  const listeners = /** @type {[string, Function][]} */ ([]);
  const button = {
    id: "present",
    addEventListener: (/** @type {string} */ type, /** @type {Function} */ fn) =>
      listeners.push([type, fn]),
  };
  return {
    listeners,
    button,
    document: {
      getElementById: (/** @type {string} */ id) => (id === "present" ? button : null),
    },
  };
}

describe("wiring by id", () => {
  /** @type {ReturnType<typeof fakePage>} */
  let page;
  const saved = { document: globalThis.document };
  beforeEach(() => {
    page = fakePage();
    /** @type {any} */ (globalThis).document = page.document;
  });
  afterEach(() => {
    /** @type {any} */ (globalThis).document = saved.document;
    delete (/** @type {any} */ (globalThis).__lumenwick_strict_wiring);
    mock.restoreAll();
  });

  test("attaches the listener to the element with that id and answers it", () => {
    const listener = () => {};
    assert.equal(wire("present", "click", listener), page.button);
    assert.deepEqual(page.listeners, [["click", listener]]);
    assert.equal(byId("present"), page.button);
  });

  /** @type {[string, boolean, () => unknown][]} */
  const lookups = [
    ["wire", false, () => wire("renamed", "click", () => {})],
    ["byId", false, () => byId("renamed")],
    ["wire", true, () => wire("renamed", "click", () => {})],
    ["byId", true, () => byId("renamed")],
  ];
  for (const [name, strict, call] of lookups) {
    test(`${name} of a missing id ${strict ? "throws under the rig" : "logs one fixed line"}`, () => {
      const logged = mock.method(console, "error", () => {});
      if (strict) {
        /** @type {any} */ (globalThis).__lumenwick_strict_wiring = true;
        assert.throws(call, { message: "wiring: no element #renamed" });
        assert.equal(logged.mock.callCount(), 0);
      } else {
        assert.equal(call(), null);
        assert.deepEqual(
          logged.mock.calls.map((c) => c.arguments),
          [["wiring: no element #renamed"]],
        );
      }
    });
  }

  test("an optional part that is absent is neither reported nor wired", () => {
    /** @type {any} */ (globalThis).__lumenwick_strict_wiring = true;
    const logged = mock.method(console, "error", () => {});
    assert.equal(
      wire("absent", "click", () => {}, { optional: true }),
      null,
    );
    assert.equal(byId("absent", { optional: true }), null);
    assert.equal(logged.mock.callCount(), 0);
    assert.deepEqual(page.listeners, []);
  });
});
