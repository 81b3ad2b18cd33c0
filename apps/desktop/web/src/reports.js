// The reports page (reports.html, window `reports`).

import "./styles/base.css";
import "./styles/reports.css";
import { startReportsPage } from "./reports/page.js";

startReportsPage();
