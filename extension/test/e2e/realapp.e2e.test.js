// The unpacked extension in Debian's headless Chromium against the real application (its dev
// flavour, on a private X display, driven through its accessibility tree; see realapp.js).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { launchChromium } from './chromium.js';
import { startPageServer } from './pages.js';
import { RealApplication, until } from './realapp.js';

const EXTENSION = fileURLToPath(new URL('../../src', import.meta.url));

describe('the extension in Chromium with Kelvra Workspaces', { timeout: 600000 }, () => {
  let pages;
  let app;
  let chromium;
  // A setup that failed (the application or Chromium could not start, the port was taken) fails
  // every test with its reason, rather than leaving them cancelled.
  let setupError = null;
  const step = (name, fn) =>
    it(name, async () => {
      if (setupError) throw setupError;
      await fn();
    });
  const tabAt = async (url) => (await chromium.tabs()).find((tab) => tab.url === url);
  const loadedTabAt = (url) =>
    until(async () => {
      const tab = await tabAt(url);
      return tab?.status === 'complete' && tab.title !== '' && tab;
    }, `a loaded tab at ${url}`);
  const groupOf = async (tab) => (await chromium.groups()).find((group) => group.id === tab.groupId);
  const appTabsAre = (expected, what) =>
    until(async () => JSON.stringify(await app.openTabs()) === JSON.stringify(expected), what);

  before(async () => {
    try {
      pages = await startPageServer();
      const workspaces = [
        { id: 1, name: 'Research' },
        { id: 2, name: 'Home' },
        { id: 3, name: 'Reading' },
      ];
      const items = [
        [11, 1, 'alpha'],
        [12, 1, 'beta'],
        [13, 1, 'gamma'],
        [21, 2, 'delta'],
        [31, 3, 'zeta'],
      ].map(([id, workspaceId, page]) => ({ id, workspaceId, title: `Page ${page}`, url: pages.url(page) }));
      app = new RealApplication({ workspaces, items });
      await app.start();
      chromium = await launchChromium(EXTENSION);
      await app.find('Extension connected', 30000);
    } catch (error) {
      setupError = error;
    }
  });

  after(async () => {
    await chromium?.close();
    await app?.stop();
    await pages?.close();
  });

  step('an item clicked in the tree opens in its workspace group; the next preview takes the same tab', async () => {
    await app.clickItem('Page alpha');
    const alpha = await loadedTabAt(pages.url('alpha'));
    assert.equal(alpha.active, true);
    const group = await groupOf(alpha);
    assert.deepEqual({ title: group?.title, color: group?.color }, { title: 'Research', color: 'blue' });
    await appTabsAre([{ itemId: 11, workspaceId: 1, mode: 'preview' }], 'the preview in the store');

    await app.clickItem('Page beta');
    const beta = await loadedTabAt(pages.url('beta'));
    assert.equal(beta.id, alpha.id);
    const inGroup = (await chromium.tabs()).filter((tab) => tab.groupId === beta.groupId);
    assert.equal(inGroup.length, 1);
    await appTabsAre([{ itemId: 12, workspaceId: 1, mode: 'preview' }], 'the new preview in place of the old');
  });

  step('promote, focus, navigate and close in the application reach the browser', async () => {
    await app.doubleClickTab('Page beta', async () => (await app.tabOf(12))?.mode === 'permanent');
    await app.clickItem('Page gamma');
    const gamma = await loadedTabAt(pages.url('gamma'));
    const beta = await tabAt(pages.url('beta'));
    assert.notEqual(gamma.id, beta.id, 'a promoted tab is not taken over by the next preview');
    assert.equal(gamma.groupId, beta.groupId);

    await app.clickItem('Page beta'); // a permanent tab: shown, not opened again
    await until(async () => (await chromium.tabs()).find((tab) => tab.id === beta.id)?.active, 'the focused tab');
    assert.equal((await chromium.tabs()).filter((tab) => tab.url === pages.url('beta')).length, 1);

    await app.editItemUrl(pages.url('beta2'));
    const moved = await loadedTabAt(pages.url('beta2'));
    assert.equal(moved.id, beta.id);
    assert.equal((await app.item(12)).url, pages.url('beta2'));

    await app.closeTabInTabBar('Page gamma');
    await until(async () => !(await chromium.tabs()).some((tab) => tab.id === gamma.id), 'the closed tab to go');
    assert.equal(await app.tabOf(13), undefined);
    assert.ok(await tabAt(pages.url('beta2')), 'the other tab of the group stays');
  });

  step("a tab closed in the browser leaves the application's tabs", async () => {
    await app.clickItem('Page delta');
    const delta = await loadedTabAt(pages.url('delta'));
    const group = await groupOf(delta);
    assert.deepEqual({ title: group?.title, color: group?.color }, { title: 'Home', color: 'green' });
    await app.find('Page delta', 20000, 'page tab');
    await (await chromium.page(pages.url('delta'))).close();
    await until(async () => (await app.tabOf(21)) === undefined, 'the tab to leave the store');
    await until(async () => !(await app.tabBar()).includes('Page delta'), 'the tab to leave the tab bar');
  });

  step("tabs reordered in the browser reorder the application's tabs", async () => {
    await app.clickItem('Page alpha');
    await loadedTabAt(pages.url('alpha'));
    // The title the browser reported for the navigated item is the tab's name in the tab bar.
    await app.find('Page beta2', 20000, 'page tab');
    await app.doubleClickTab('Page alpha', async () => (await app.tabOf(11))?.mode === 'permanent');
    await appTabsAre(
      [
        { itemId: 12, workspaceId: 1, mode: 'permanent' },
        { itemId: 11, workspaceId: 1, mode: 'permanent' },
      ],
      'both tabs permanent, the promoted one last',
    );
    const alpha = await tabAt(pages.url('alpha'));
    const beta = await tabAt(pages.url('beta2'));
    assert.ok(beta.index < alpha.index);
    // As a drag of the tab in the browser's tab strip.
    await chromium.inExtension((tabId, index) => chrome.tabs.move(tabId, { index }), alpha.id, beta.index);
    await appTabsAre(
      [
        { itemId: 11, workspaceId: 1, mode: 'permanent' },
        { itemId: 12, workspaceId: 1, mode: 'permanent' },
      ],
      'the browser order in the store',
    );
    await until(async () => {
      const titles = await app.tabBar();
      return titles.indexOf('Page alpha') >= 0 && titles.indexOf('Page alpha') < titles.indexOf('Page beta2');
    }, 'the tab bar in the new order');
  });

  step('"Sync tabs with browser" adopts a browser group as the workspace of that name', async () => {
    // A page the user opened and grouped in the browser, under the name of a workspace in other letters.
    const page = await chromium.browser.newPage();
    await page.goto(pages.url('zeta'));
    const zeta = await loadedTabAt(pages.url('zeta'));
    await chromium.inExtension(async (tabId) => {
      const groupId = await chrome.tabs.group({ tabIds: [tabId] });
      await chrome.tabGroups.update(groupId, { title: 'reading', color: 'grey' });
    }, zeta.id);

    await app.syncTabsWithBrowser();
    const zetaGroup = async () => groupOf(await tabAt(pages.url('zeta')));
    await until(async () => (await zetaGroup())?.title === 'Reading', 'the group to take the workspace name');
    assert.equal((await zetaGroup()).color, 'yellow');
    await until(async () => (await app.tabOf(31))?.mode === 'permanent', 'the adopted tab in the store');
    assert.equal((await app.tabOf(31)).workspaceId, 3);
    await app.find('Page zeta', 20000, 'page tab');

    // The tab is the item's from now on: closing it in the browser closes the item's tab.
    await page.close();
    await until(async () => (await app.tabOf(31)) === undefined, 'the adopted tab to leave the store');
  });
});
