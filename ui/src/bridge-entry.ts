// The injected script's body. The program wraps the built script in
// `(function (perivoBridgeSettings) { … })({label, mayListen, channel})`, so
// the settings are a parameter of that wrapper, not a global of the page.

import { installBridge, type BridgeSettings } from "./bridge";

declare const perivoBridgeSettings: BridgeSettings;

installBridge(window, perivoBridgeSettings);
