// Debian's Chromium, headless, with the unpacked extension loaded and a throw-away profile.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const CHROMIUM = process.env.KELVRA_CHROMIUM ?? '/usr/bin/chromium';

export async function launchChromium(extensionPath) {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`Chromium is not installed at ${CHROMIUM} (scripts/setup-deps installs it)`);
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-chromium-'));
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: false, // --headless=new is given below, with every other switch, explicitly
      ignoreDefaultArgs: true,
      pipe: true,
      timeout: 60000,
      protocolTimeout: 30000,
      args: [
        '--headless=new',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        '--no-default-browser-check',
        `--user-data-dir=${profile}`,
        `--load-extension=${extensionPath}`,
        `--disable-extensions-except=${extensionPath}`,
        'about:blank',
      ],
    });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw new Error(`Chromium could not start (${CHROMIUM}): ${error.message}`);
  }

  const close = async () => {
    await browser.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  let worker;
  try {
    const target = await browser.waitForTarget(
      (candidate) => candidate.type() === 'service_worker' && candidate.url().endsWith('/background.js'),
      { timeout: 20000 },
    );
    worker = await target.worker();
    // The extension's warnings, for the reader of a failed run.
    worker.on('console', (message) => {
      if (message.type() === 'warn' || message.type() === 'error') console.error('[extension]', message.text());
    });
  } catch (error) {
    await close();
    throw new Error(`Chromium started but the extension's service worker did not: ${error.message}`);
  }
  const extensionId = new URL(worker.url()).host;

  return {
    browser,
    extensionId,
    // Runs fn inside the extension's service worker, where chrome.* is at hand.
    inExtension: (fn, ...args) => worker.evaluate(fn, ...args),
    // Ends the service worker, as the browser does with an idle one, then wakes it with a tab event:
    // a new tab loading wakeUrl. Puppeteer does not hand over the new worker: inExtension, tabs and
    // groups no longer work after this.
    async restartServiceWorker(wakeUrl) {
      const [page] = await browser.pages();
      const session = await page.createCDPSession();
      const versions = [];
      session.on('ServiceWorker.workerVersionUpdated', (event) => versions.push(...event.versions));
      await session.send('ServiceWorker.enable');
      const ours = await until(
        () => versions.find((version) => version.scriptURL === worker.url()),
        "the extension's service worker",
        10000,
      );
      await session.send('ServiceWorker.stopWorker', { versionId: ours.versionId });
      await session.detach();
      const waking = await browser.newPage();
      await waking.goto(wakeUrl);
      await waking.close();
      // The new worker waits at its start for a debugger, which puppeteer does not release for a
      // restarted extension worker.
      const browserSession = await browser.target().createCDPSession();
      const started = await until(async () => {
        const { targetInfos } = await browserSession.send('Target.getTargets');
        return targetInfos.find((info) => info.type === 'service_worker' && info.url === worker.url());
      }, "the extension's service worker", 10000);
      const { sessionId } = await browserSession.send('Target.attachToTarget', {
        targetId: started.targetId,
        flatten: true,
      });
      await browserSession.connection().session(sessionId).send('Runtime.runIfWaitingForDebugger');
      await browserSession.detach();
    },
    // The browser's tabs and groups as the browser itself reports them.
    async tabs() {
      return worker.evaluate(async () => {
        const tabs = await chrome.tabs.query({});
        return tabs.sort((a, b) => a.windowId - b.windowId || a.index - b.index);
      });
    },
    groups: () => worker.evaluate(() => chrome.tabGroups.query({})),
    // The puppeteer page of the tab showing url.
    async page(url) {
      const pages = await browser.pages();
      return pages.find((page) => page.url() === url);
    },
    close,
  };
}

// Waits for an effect: resolves with check()'s first truthy result, polling every pollMs.
export async function until(check, what, timeoutMs = 20000, pollMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, pollMs));
  }
}
