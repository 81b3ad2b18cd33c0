// The font specimens of both pages, for chromium (test/pages/styles.test.js) and for the shell's
// WebKitGTK views (the shell's fonts suite), which both read this file as text and run it in a
// page as one async function. It lays a board over the page: for each family of the sheets'
// stacks and each weight the build carries, the same text three times side by side:
//   column 0: in the family the page's own rules give it (the body's stack, the `mono` class);
//   column 1: in the stack's first family alone (Geist or Geist Mono);
//   column 2: in the rest of the stack alone (the fallbacks a user sees without the web font).
// It waits until the page has loaded what the board uses, then answers where each cell is, so
// that the caller can compare the pixels the browser drew: a page that shows Geist draws column 0
// exactly as column 1 and differently from column 2. Widths alone cannot tell: Geist Mono and
// the usual monospace fallbacks share the same advance of .6em, and Geist is within a fraction of
// a pixel of Liberation Sans on a short line.
async () => {
  const TEXT = "Qg 21:45 Wy";
  const CELL = { width: 104, height: 24 };
  const WEIGHTS = [400, 500, 600, 700];
  const KINDS = [
    { family: "Geist", className: "" },
    { family: "Geist Mono", className: "mono" },
  ];

  /** @param {string} list a computed font-family */
  const entries = (list) => list.split(",").map((entry) => entry.trim());
  /** @param {string} entry */
  const unquoted = (entry) => entry.replace(/^["']|["']$/g, "");
  /** @param {string} weight a FontFace weight ("400", "normal", "bold") */
  const numeric = (weight) =>
    weight === "normal" ? 400 : weight === "bold" ? 700 : Number(weight);

  const board = document.createElement("div");
  board.id = "lw-font-board";
  // No font-family here: the cells of column 0 take the page's own.
  board.style.cssText =
    `position:fixed;left:0;top:0;z-index:2147483647;margin:0;padding:0;background:#fff;color:#000;` +
    `width:${3 * CELL.width}px;height:${KINDS.length * WEIGHTS.length * CELL.height}px`;
  document.body.append(board);

  /** @param {string} className @param {number} weight @param {number} row @param {number} column */
  const cell = (className, weight, row, column) => {
    const element = document.createElement("div");
    if (className) element.className = className;
    element.textContent = TEXT;
    element.style.cssText =
      `position:absolute;left:${column * CELL.width}px;top:${row * CELL.height}px;` +
      `width:${CELL.width}px;height:${CELL.height}px;overflow:hidden;white-space:nowrap;margin:0;padding:0;` +
      `border:0;background:#fff;color:#000;font-size:14px;line-height:${CELL.height}px;font-style:normal;` +
      `font-weight:${weight};letter-spacing:normal;text-transform:none;text-shadow:none`;
    board.append(element);
    return element;
  };

  const rows = [];
  for (const kind of KINDS) {
    for (const weight of WEIGHTS) {
      const row = rows.length;
      const own = cell(kind.className, weight, row, 0);
      const stack = entries(getComputedStyle(own).fontFamily);
      const alone = cell(kind.className, weight, row, 1);
      alone.style.fontFamily = stack[0];
      const fallback = cell(kind.className, weight, row, 2);
      fallback.style.fontFamily = stack.slice(1).join(", ");
      rows.push({ kind, weight, row, stack, cells: [own, alone, fallback] });
    }
  }

  /** @param {string} family @param {number} weight */
  const faceLoaded = (family, weight) =>
    [...document.fonts].some(
      (face) =>
        unquoted(face.family) === family &&
        numeric(face.weight) === weight &&
        face.status === "loaded",
    );
  const allLoaded = () => rows.every((r) => faceLoaded(r.kind.family, r.weight));

  // Layout asks for the faces the cells use; the web fonts swap in when they arrive.
  board.getBoundingClientRect();
  await document.fonts.ready;
  for (const deadline = Date.now() + 10000; !allLoaded() && Date.now() < deadline;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // Two frames, so that what is measured below is also what has been painted.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

  /** @param {Element} element */
  const textWidth = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    return range.getBoundingClientRect().width;
  };
  return {
    cell: CELL,
    rows: rows.map((r) => ({
      family: r.kind.family,
      className: r.kind.className,
      weight: r.weight,
      first: unquoted(r.stack[0]),
      fallback: r.stack.slice(1).join(", "),
      loaded: faceLoaded(r.kind.family, r.weight),
      checked: document.fonts.check(`${r.weight} 14px "${r.kind.family}"`, TEXT),
      widths: r.cells.map(textWidth),
      boxes: r.cells.map((element) => {
        const box = element.getBoundingClientRect();
        return { x: box.left, y: box.top, width: box.width, height: box.height };
      }),
    })),
  };
};
