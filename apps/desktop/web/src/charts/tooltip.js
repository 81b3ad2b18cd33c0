// The chart tooltip: one block of class lw-tooltip in the slot, placed at the pointer (the
// shared sheet centres it above that point). Every text enters it as text, never as markup.

/**
 * @typedef {object} TooltipRow
 * @property {string} color the dot's colour (a value, already read from its token)
 * @property {string} text
 */

/**
 * @typedef {object} Tooltip
 * @property {(event: MouseEvent, value: string, label?: string | null) => void} show
 * @property {(event: MouseEvent, title: string, rows: TooltipRow[]) => void} showRows
 * @property {() => void} hide
 */

/**
 * @param {HTMLElement} slot
 * @returns {Tooltip}
 */
export function addTooltip(slot) {
  const tip = document.createElement("div");
  tip.className = "lw-tooltip";
  slot.appendChild(tip);

  /** @param {MouseEvent} event */
  const place = (event) => {
    const box = slot.getBoundingClientRect();
    tip.style.left = `${event.clientX - box.left}px`;
    tip.style.top = `${event.clientY - box.top - 10}px`;
    tip.classList.add("is-visible");
  };

  /** @param {string} text */
  const valueSpan = (text) => {
    const span = document.createElement("span");
    span.className = "tt-value";
    span.textContent = text;
    return span;
  };

  return {
    show(event, value, label) {
      tip.replaceChildren(valueSpan(value));
      if (label !== null && label !== undefined && label !== "") {
        const span = document.createElement("span");
        span.className = "tt-label";
        span.textContent = label;
        tip.append(document.createElement("br"), span);
      }
      place(event);
    },
    showRows(event, title, rows) {
      tip.replaceChildren(valueSpan(title));
      for (const row of rows) {
        const line = document.createElement("div");
        line.style.cssText = "display:flex;align-items:center;gap:6px;margin-top:3px";
        const dot = document.createElement("span");
        dot.style.cssText =
          "display:inline-block;width:7px;height:7px;border-radius:50%;flex-shrink:0";
        dot.style.background = row.color;
        const text = document.createElement("span");
        text.className = "tt-label";
        text.textContent = row.text;
        line.append(dot, text);
        tip.appendChild(line);
      }
      place(event);
    },
    hide() {
      tip.classList.remove("is-visible");
    },
  };
}
