// The shared module that both pages load: the shell's script interface, the command layer,
// appearance, the date, format, night and category helpers, escaping, wiring by id, and the
// chart kit.

export * from "./shell.js";
export * from "./commands.js";
export * from "./appearance.js";
export * from "./dates.js";
export * from "./nights.js";
export * from "./categories.js";
export * from "./escape.js";
export * from "./html.js";
export * from "./wire.js";
export * from "../charts/index.js";
