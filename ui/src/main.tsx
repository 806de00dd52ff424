import { render } from "preact";

import { createPageData } from "./data";
import { FlowView } from "./flow";
import { followTextFields } from "./keyboard";
import { PanelView } from "./panel";
import "./style.css";

// One script for both windows: the flow window gets the flow view, every
// other window (the panel, a browser preview) the panel view.
const data = createPageData();
const root = document.getElementById("root");
if (data.inApp) followTextFields(window, (wanted) => data.wantKeyboard(wanted));
if (root) render(data.isFlowView ? <FlowView data={data} /> : <PanelView data={data} />, root);
