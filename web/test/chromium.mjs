// The system's Chromium for the browser test and the benchmark (never a
// browser that a test tool downloads): WBMLT_CHROMIUM names it, otherwise
// the first one on PATH.
import {accessSync, constants} from 'node:fs';
import {delimiter, join} from 'node:path';

export function findChromium() {
  if (process.env.WBMLT_CHROMIUM) return process.env.WBMLT_CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('no Chromium found: install it (Debian: apt-get install chromium) or set WBMLT_CHROMIUM');
}

// Headless, with nothing that reaches out to the network on its own.
// (playwright-core adds --no-sandbox itself.)
export const chromiumArgs = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
