// The service worker (Chromium) or background script (Firefox) of the extension.

import { createBrowser } from './browser.js';
import { Companion } from './companion.js';

const api = globalThis.browser ?? globalThis.chrome;

const companion = new Companion({
  browser: createBrowser(api),
  createSocket: (url) => new WebSocket(url),
});
companion.start();
