// The window shell's script interface, as the pages see it: commands, events, the page's own
// window, resources and message channels.
//
// The shell injects `__lumenwick_shell` into every page at document start. It is read at each
// call, never when this module loads, so the modules built on it also load where no shell is
// present (node, for their tests).

/**
 * @typedef {object} ShellMetadata
 * @property {string} windowLabel label of the window the page lives in ("main", "reports")
 * @property {string} webviewLabel label of the page's web view
 */

/**
 * @typedef {object} ShellInterface
 * @property {ShellMetadata} metadata
 * @property {(cmd: string, args: unknown, options?: unknown) => Promise<unknown>} invoke
 *   runs a command; resolves with its JSON result, rejects with its error value
 * @property {(fn: (value: any) => void, once?: boolean) => number} transformCallback
 *   registers a function that the shell may call later; answers its id
 * @property {(id: number) => void} unregisterCallback
 * @property {(id: number, jsonText: string) => void} runCallback
 *   calls the registered function with the parsed text (the shell's way into the page)
 */

/**
 * @template [T=unknown]
 * @typedef {object} EventEnvelope
 * @property {string} event the event's name
 * @property {number} id the subscription's id
 * @property {T} payload
 */

/** @typedef {{kind: "Any"} | {kind: "AnyLabel", label: string} | Record<string, unknown>} ListenTarget */

/**
 * @typedef {object} ListenOptions
 * @property {string | ListenTarget} [target] a window label, or a target record sent unchanged
 */

/** @returns {ShellInterface} */
function shellInterface() {
  return /** @type {any} */ (globalThis).__lumenwick_shell;
}

/**
 * Runs a command of the native side or of the shell. The answer and the rejection are the
 * shell's own, unchanged; nothing is retried, cached or defaulted beyond the empty argument
 * object.
 * @template [T=unknown]
 * @param {string} cmd a command name ("get_status") or a shell key ("plugin:window|hide")
 * @param {unknown} [args] the argument object; an empty object when none is given
 * @param {unknown} [options] passed to the shell untouched
 * @returns {Promise<T>}
 */
export async function invokeCommand(cmd, args = {}, options = undefined) {
  return /** @type {Promise<T>} */ (shellInterface().invoke(cmd, args, options));
}

/**
 * @param {ListenOptions | undefined} options
 * @returns {ListenTarget}
 */
function listenTargetOf(options) {
  const target = options?.target;
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  if (target !== undefined && target !== null) return target;
  return { kind: "Any" };
}

/**
 * Subscribes a handler to an application event. The handler receives the whole envelope.
 * Answers a function that ends the subscription.
 * @template [T=unknown]
 * @param {string} event
 * @param {(envelope: EventEnvelope<T>) => void} handler
 * @param {ListenOptions} [options]
 * @returns {Promise<() => Promise<void>>}
 */
export async function listenEvent(event, handler, options = undefined) {
  const shell = shellInterface();
  const handlerId = shell.transformCallback(handler, false);
  /** @type {unknown} */
  let eventId;
  try {
    eventId = await invokeCommand("plugin:event|listen", {
      event,
      target: listenTargetOf(options),
      handler: handlerId,
    });
  } catch (err) {
    // A refused subscription can never be called back.
    shell.unregisterCallback(handlerId);
    throw err;
  }
  return async () => {
    shell.unregisterCallback(handlerId);
    await invokeCommand("plugin:event|unlisten", { event, eventId });
  };
}

/**
 * @typedef {object} PageInterface
 * @property {() => Promise<unknown>} whenDrawn resolves once the page has drawn what it shows
 *   and fitted its window to it; the shell waits for it before it shows the page's window
 */

/**
 * Offers the shell the page's own half of the script interface, as
 * `window.__lumenwick_page`; once per page (a second offer is ignored).
 * @param {PageInterface} page
 */
export function offerPageToShell(page) {
  if (Object.prototype.hasOwnProperty.call(globalThis, "__lumenwick_page")) return;
  Object.defineProperty(globalThis, "__lumenwick_page", {
    value: Object.freeze({ whenDrawn: page.whenDrawn }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

/** @returns {string} the label of the window this page lives in */
export function currentWindowLabel() {
  return shellInterface().metadata.windowLabel;
}

/**
 * @typedef {object} LogicalSize
 * @property {number} width logical (CSS) pixels
 * @property {number} height
 */

/**
 * @param {number} width
 * @param {number} height
 * @returns {LogicalSize}
 */
export function logicalSize(width, height) {
  return { width, height };
}

/**
 * Sets the inner size of the page's own window.
 * @param {LogicalSize} size
 * @returns {Promise<null>}
 */
export async function setWindowSize(size) {
  return invokeCommand("plugin:window|set_size", {
    label: currentWindowLabel(),
    value: { Logical: { width: size.width, height: size.height } },
  });
}

/** @returns {Promise<null>} */
export async function showWindow() {
  return invokeCommand("plugin:window|show", { label: currentWindowLabel() });
}

/** @returns {Promise<null>} */
export async function hideWindow() {
  return invokeCommand("plugin:window|hide", { label: currentWindowLabel() });
}

/** @returns {Promise<null>} */
export async function closeWindow() {
  return invokeCommand("plugin:window|close", { label: currentWindowLabel() });
}

/** A native object held by the shell (a pending update, downloaded bytes), named by a number. */
export class Resource {
  /** @param {number} rid */
  constructor(rid) {
    this.rid = rid;
  }

  /** Releases the native object. @returns {Promise<null>} */
  close() {
    return invokeCommand("plugin:resources|close", { rid: this.rid });
  }
}

/**
 * A message channel from the shell to the page: the shell calls its callback with
 * {index, message}, and the channel hands the messages on in index order, whatever order they
 * arrive in. It travels in a command's arguments as its `id`.
 * @template [T=unknown]
 */
export class Channel {
  /** @type {(message: T) => void} */
  #onMessage;
  #nextIndex = 0;
  /** @type {Map<number, T>} */
  #early = new Map();

  /** @param {(message: T) => void} [onMessage] */
  constructor(onMessage) {
    this.#onMessage = onMessage ?? (() => {});
    /** @type {number} the callback id the shell delivers to */
    this.id = shellInterface().transformCallback(
      (/** @type {{index: number, message: T}} */ data) => this.#receive(data),
      false,
    );
  }

  /** @param {{index: number, message: T}} data */
  #receive({ index, message }) {
    if (index !== this.#nextIndex) {
      this.#early.set(index, message);
      return;
    }
    this.#onMessage(message);
    this.#nextIndex += 1;
    while (this.#early.has(this.#nextIndex)) {
      const next = /** @type {T} */ (this.#early.get(this.#nextIndex));
      this.#early.delete(this.#nextIndex);
      this.#onMessage(next);
      this.#nextIndex += 1;
    }
  }
}
