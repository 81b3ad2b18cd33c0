// The popover page (index.html, window `main`).

import "./styles/base.css";
import "./styles/main.css";
import { init } from "./popover/page.js";

void init();
