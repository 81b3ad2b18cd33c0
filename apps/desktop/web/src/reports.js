// The reports page (reports.html, window `reports`).

import "./styles/base.css";
import "./styles/reports.css";
import { initAppearance } from "./base/index.js";

// Begun first and not awaited: the page may draw before the stored appearance is applied.
initAppearance();

// FIXME: the reports page (its data model, tabs and charts) draws into #app.
