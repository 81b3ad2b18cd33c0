// The popover page (index.html, window `main`).

import "./styles/base.css";
import "./styles/main.css";
import { init } from "./popover/frame.js";

void init();
