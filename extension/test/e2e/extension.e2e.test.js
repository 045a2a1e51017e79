// The unpacked extension in Debian's Chromium, headless, against a scripted application on
// 127.0.0.1:9876 and pages served on the loopback address.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { launchChromium, until } from './chromium.js';
import { startPageServer } from './pages.js';
import { ScriptedApplication } from './scriptedapp.js';
import { texts } from '../../src/popupview.js';

const EXTENSION = fileURLToPath(new URL('../../src', import.meta.url));

const popupMessage = (popup) => popup.$eval('#message', (element) => element.textContent);

describe('the extension in Chromium', { timeout: 300000 }, () => {
  let pages;
  let app;
  let chromium;
  // A setup that failed (Chromium could not start, the port was taken) fails every test with its
  // reason, rather than leaving them cancelled.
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

  before(async () => {
    try {
      await setUp();
    } catch (error) {
      setupError = error;
    }
  });

  async function setUp() {
    pages = await startPageServer();
    app = new ScriptedApplication();
    app.addWorkspace(1, 'Research');
    app.addWorkspace(2, 'Home');
    app.addWorkspace(3, 'Reading');
    for (const [id, workspaceId, page] of [
      [11, 1, 'alpha'],
      [12, 1, 'beta'],
      [13, 1, 'gamma'],
      [21, 2, 'delta'],
      [31, 3, 'zeta'],
    ]) {
      app.addItem(id, workspaceId, pages.url(page));
    }
    await app.start();
    chromium = await launchChromium(EXTENSION);
    await app.waitForMessage('extension_connected', () => true, 30000);
    await app.waitForMessage('request_refresh');
  }

  after(async () => {
    await chromium?.close();
    await app?.stop();
    await pages?.close();
  });

  step('opens a preview as a tab in its workspace group, titled and coloured, and reports the page title', async () => {
    app.clickItem(11);
    const tab = await loadedTabAt(pages.url('alpha'));
    assert.equal(tab.active, true);
    const group = await groupOf(tab);
    assert.deepEqual({ title: group?.title, color: group?.color }, { title: 'Research', color: 'blue' });
    const update = await app.waitForMessage('tab_updated', (message) => message.itemId === 11);
    assert.deepEqual(update, { type: 'tab_updated', itemId: 11, url: null, title: 'Page alpha' });
  });

  step('shows the next preview of the workspace in the same tab', async () => {
    const first = await tabAt(pages.url('alpha'));
    app.clickItem(12);
    const tab = await loadedTabAt(pages.url('beta'));
    assert.equal(tab.id, first.id);
    const inGroup = (await chromium.tabs()).filter((candidate) => candidate.groupId === tab.groupId);
    assert.equal(inGroup.length, 1);
  });

  step('follows promote, focus, navigate and close', async () => {
    app.doubleClickTab(12);
    app.clickItem(13);
    const gamma = await loadedTabAt(pages.url('gamma'));
    const beta = await tabAt(pages.url('beta'));
    assert.notEqual(gamma.id, beta.id, 'a promoted tab is not taken over by the next preview');
    assert.equal(gamma.groupId, beta.groupId);

    app.clickItem(12); // permanent: focus_tab
    await until(async () => (await chromium.tabs()).find((tab) => tab.id === beta.id)?.active, 'the focused tab');

    app.editItemUrl(12, pages.url('beta2'));
    const moved = await loadedTabAt(pages.url('beta2'));
    assert.equal(moved.id, beta.id);

    app.clearReceived();
    app.closeTabInTabBar(13);
    await until(async () => !(await chromium.tabs()).some((tab) => tab.id === gamma.id), 'the closed tab to go');
    // A round trip later, nothing about the closing has come back.
    app.pullTabsFromBrowser();
    await app.waitForMessage('pull_tabs_response');
    assert.equal(app.received.filter((message) => message.type === 'tab_closed').length, 0);
  });

  step('reports a tab closed in the browser, and the application drops it', async () => {
    app.clickItem(21);
    const delta = await loadedTabAt(pages.url('delta'));
    const group = await groupOf(delta);
    assert.deepEqual({ title: group?.title, color: group?.color }, { title: 'Home', color: 'green' });
    assert.ok(app.tabOf(21));
    const page = await chromium.page(pages.url('delta'));
    await page.close();
    assert.deepEqual(await app.waitForMessage('tab_closed'), { type: 'tab_closed', itemId: 21 });
    assert.equal(app.tabOf(21), undefined);
  });

  step('reports the new order when permanent tabs are reordered in the browser', async () => {
    app.clickItem(11);
    await loadedTabAt(pages.url('alpha'));
    app.doubleClickTab(11);
    // A round trip: the extension has handled the promotion before the tab is dragged.
    app.pullTabsFromBrowser();
    await app.waitForMessage('pull_tabs_response');
    const alpha = await tabAt(pages.url('alpha'));
    const beta = await tabAt(pages.url('beta2'));
    assert.ok(beta.index < alpha.index);
    app.clearReceived();
    await chromium.inExtension((tabId, index) => chrome.tabs.move(tabId, { index }), alpha.id, beta.index);
    const reordered = await app.waitForMessage('tabs_reordered');
    assert.deepEqual(reordered, { type: 'tabs_reordered', itemIds: [11, 12] });
    assert.deepEqual(
      app.openTabs.filter((tab) => tab.mode === 'permanent').map((tab) => tab.itemId),
      [11, 12],
    );
  });

  step(
    'answers pull and sync with tab lists shaped as the application reads them, and adopts the mappings',
    async () => {
      // A page the user opened and grouped in the browser, under the name of a workspace in other letters.
      const page = await chromium.browser.newPage();
      await page.goto(pages.url('zeta'));
      const zeta = await loadedTabAt(pages.url('zeta'));
      await chromium.inExtension(async (tabId) => {
        const groupId = await chrome.tabs.group({ tabIds: [tabId] });
        await chrome.tabGroups.update(groupId, { title: 'reading', color: 'grey' });
      }, zeta.id);

      app.pullTabsFromBrowser();
      const pulled = await app.waitForMessage('pull_tabs_response');
      for (const tab of pulled.tabs) assert.deepEqual(Object.keys(tab), ['url', 'workspaceId']);
      assert.deepEqual(
        pulled.tabs
          .filter((tab) => tab.url.startsWith(pages.url('')))
          .map((tab) => tab.url)
          .sort(),
        [pages.url('alpha'), pages.url('beta2'), pages.url('zeta')],
      );

      app.syncTabsWithBrowser();
      const synced = await app.waitForMessage('sync_tabs_response');
      for (const group of synced.groups) assert.deepEqual(Object.keys(group), ['title', 'tabs', 'groupId']);
      const reading = synced.groups.find((group) => group.title === 'reading');
      assert.deepEqual(reading.tabs, [{ url: pages.url('zeta'), tabId: zeta.id }]);
      const research = synced.groups.find((group) => group.title === 'Research');
      assert.deepEqual(
        research.tabs.map((tab) => tab.url),
        [pages.url('alpha'), pages.url('beta2')],
      );

      // The application answered with sync_tabs_done: the group takes the workspace's name and colour,
      // and the tab is the item's from now on.
      const zetaGroup = async () => groupOf(await tabAt(pages.url('zeta')));
      await until(async () => (await zetaGroup())?.title === 'Reading', 'the group to be renamed');
      assert.equal((await zetaGroup()).color, 'yellow');
      assert.ok(app.tabOf(31));
      await page.close();
      assert.deepEqual(await app.waitForMessage('tab_closed', (message) => message.itemId === 31), {
        type: 'tab_closed',
        itemId: 31,
      });
    },
  );

  step('puts the workspace groups in the order the application gives', async () => {
    app.clickItem(31);
    await loadedTabAt(pages.url('zeta'));
    app.dragWorkspaces([3, 1, 2]);
    const order = async () => {
      const tabs = await chromium.tabs();
      const groups = await chromium.groups();
      const titles = tabs
        .filter((tab) => tab.groupId !== -1)
        .map((tab) => groups.find((g) => g.id === tab.groupId).title);
      return titles.filter((title, i) => title !== titles[i - 1]);
    };
    await until(async () => (await order()).join() === 'Reading,Research', 'the groups in the new order');
  });

  step('adds the current tab from the popup', async () => {
    const zeta = await tabAt(pages.url('zeta'));
    await chromium.inExtension((tabId) => chrome.tabs.update(tabId, { active: true }), zeta.id);
    // In a window of its own, as the toolbar shows it: the current tab stays the page's.
    await chromium.inExtension(() =>
      chrome.windows.create({ url: chrome.runtime.getURL('popup.html'), type: 'popup' }),
    );
    const target = await chromium.browser.waitForTarget((candidate) => candidate.url().endsWith('/popup.html'));
    const popup = await target.page();
    await popup.waitForSelector('button');
    const names = await popup.$$eval('button', (buttons) => buttons.map((button) => button.textContent));
    assert.equal(names[0], 'Reading', 'the workspace used last comes first');
    assert.deepEqual([...names].sort(), ['Home', 'Reading', 'Research']);
    const [research] = await popup.$$('xpath/.//button[normalize-space()="Research"]');
    await research.click();
    assert.deepEqual(await app.waitForMessage('add_current_tab'), {
      type: 'add_current_tab',
      url: pages.url('zeta'),
      title: 'Page zeta',
      favIconUrl: null,
      workspaceId: 1,
    });
    await until(async () => (await popupMessage(popup)).startsWith('Added'), 'the popup to confirm');
    await popup.close();
  });

  // From here on the test has no hold of the new service worker: only pages and the application.
  step('keeps its map across a restart of its service worker', async () => {
    const urls = async () => (await chromium.browser.pages()).map((page) => page.url()).sort();
    const before = await urls();
    app.clearReceived();
    await chromium.restartServiceWorker(pages.url('wake'));
    await app.waitForMessage('extension_connected');
    await app.waitForMessage('request_refresh'); // answered with the open tabs, then refresh_done
    assert.deepEqual(await urls(), before, 'the re-sent tabs are the ones already open');
    await (await chromium.page(pages.url('beta2'))).close();
    assert.deepEqual(await app.waitForMessage('tab_closed'), { type: 'tab_closed', itemId: 12 });
  });

  step('says in the popup when the application is not running', async () => {
    await app.stop();
    // Shown in a tab: which tab is current does not matter here.
    const popup = await chromium.browser.newPage();
    await popup.goto(`chrome-extension://${chromium.extensionId}/popup.html`);
    await until(
      async () => (await popupMessage(popup)) === texts.notRunning,
      'the popup to say the application is not running',
    );
    assert.equal(await popup.$('button'), null);
    await popup.close();
  });
});
