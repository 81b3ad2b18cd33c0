// The popover page (index.html, window `main`).

import "./styles/base.css";
import "./styles/main.css";
import { initAppearance } from "./base/index.js";

// Begun first and not awaited: the screens may draw before the stored appearance is applied.
initAppearance();

// FIXME: the popover frame (state, screens, window sizing and its start-up) draws into #app.
