import { render } from "preact";

import { create_page_data } from "./data";
import { FlowView } from "./flow";
import { PanelView } from "./panel";
import "./style.css";

// One script for both windows: the flow window gets the flow view, every
// other window (the panel, a browser preview) the panel view.
const data = create_page_data();
const root = document.getElementById("root");
if (root) render(data.is_flow_view ? <FlowView data={data} /> : <PanelView data={data} />, root);
