import { test } from 'node:test';
import assert from 'node:assert/strict';

import { connectedWorker, newBrowser, permanent, preview } from './harness.js';
import { REFRESH_SILENCE_MS } from '../../src/companion.js';

const groupOf = (chrome, tabId) => chrome.groups.get(chrome.tab(tabId).groupId);
const tabOfItem = (worker, itemId) => worker.companion.map.item(itemId)?.tabId;

test('a preview becomes an active tab in its workspace group, and the next preview reuses it', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(preview(7, 1, 'https://a.example/one', 'Research', 'yellow'));
  const tabId = tabOfItem(worker, 7);
  assert.equal(chrome.tab(tabId).url, 'https://a.example/one');
  assert.equal(chrome.tab(tabId).active, true);
  assert.deepEqual(
    { title: groupOf(chrome, tabId).title, color: groupOf(chrome, tabId).color },
    { title: 'Research', color: 'yellow' },
  );

  await worker.command(preview(8, 1, 'b.example', 'Research', 'yellow'));
  assert.equal(tabOfItem(worker, 8), tabId, 'the same tab shows the new preview');
  assert.equal(tabOfItem(worker, 7), undefined);
  assert.equal(chrome.tab(tabId).url, 'https://b.example/');
  assert.equal(chrome.tabsInGroup(chrome.tab(tabId).groupId).length, 1);

  // Another workspace has a preview of its own, in a group of its own.
  await worker.command(preview(9, 2, 'https://c.example/', 'Home', 'green'));
  const otherTab = tabOfItem(worker, 9);
  assert.notEqual(otherTab, tabId);
  assert.notEqual(chrome.tab(otherTab).groupId, chrome.tab(tabId).groupId);
  assert.equal(groupOf(chrome, otherTab).color, 'green');
  assert.equal(chrome.allTabs().length, 3);
  assert.deepEqual(worker.takeSent(), [], 'commands are not answered');
});

test('a promoted preview keeps its tab, and the next preview opens a new one', async () => {
  const worker = await connectedWorker();
  await worker.command(preview(7, 1, 'https://a.example/'));
  await worker.command({ type: 'promote_tab', itemId: 7, workspaceId: 1 });
  await worker.command(preview(8, 1, 'https://b.example/'));
  const [first, second] = [tabOfItem(worker, 7), tabOfItem(worker, 8)];
  assert.notEqual(first, second);
  assert.equal(worker.chrome.tab(first).url, 'https://a.example/');
  assert.equal(worker.chrome.tab(first).groupId, worker.chrome.tab(second).groupId);
});

test('open_permanent opens a tab per item; a second one for the same item shows the same tab', async () => {
  const worker = await connectedWorker();
  await worker.command(permanent(7, 1, 'https://a.example/'));
  await worker.command(permanent(8, 1, 'https://b.example/'));
  await worker.command(permanent(7, 1, 'https://a.example/'));
  assert.equal(worker.chrome.allTabs().length, 3);
  assert.equal(worker.chrome.tab(tabOfItem(worker, 7)).active, true);
  // A preview of another item leaves the permanent tabs alone.
  await worker.command(preview(9, 1, 'https://c.example/'));
  assert.equal(worker.chrome.allTabs().length, 4);
});

test('focus, navigate and close follow the item', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(permanent(7, 1, 'https://a.example/'));
  await worker.command(permanent(8, 1, 'https://b.example/'));
  const tabId = tabOfItem(worker, 7);
  await worker.drain();

  await worker.command({ type: 'focus_tab', itemId: 7 });
  assert.equal(chrome.tab(tabId).active, true);
  assert.equal(chrome.tab(tabOfItem(worker, 8)).active, false);

  await worker.command({ type: 'navigate_tab', itemId: 7, url: 'a.example/other' });
  assert.equal(chrome.tab(tabId).url, 'https://a.example/other');

  await worker.command({ type: 'close_tab', itemId: 7 });
  assert.equal(chrome.tab(tabId), undefined);
  assert.equal(tabOfItem(worker, 7), undefined);
  assert.deepEqual(await worker.drain(), [], 'the application is not told of a closing it asked for');

  // Commands about items without a tab change nothing.
  const before = chrome.allTabs();
  for (const type of ['focus_tab', 'close_tab', 'promote_tab'])
    await worker.command({ type, itemId: 99, workspaceId: 1 });
  await worker.command({ type: 'navigate_tab', itemId: 99, url: 'https://x.example/' });
  assert.deepEqual(chrome.allTabs(), before);
});

test('addresses that are not web addresses are never opened', async () => {
  const worker = await connectedWorker();
  await worker.command(preview(7, 1, 'https://a.example/'));
  const tabId = tabOfItem(worker, 7);
  await worker.command({ type: 'navigate_tab', itemId: 7, url: 'javascript:alert(1)' });
  await worker.command(preview(8, 1, 'data:text/html,hi'));
  await worker.command(permanent(9, 1, 'file:///etc/passwd'));
  assert.equal(worker.chrome.tab(tabId).url, 'https://a.example/');
  assert.equal(worker.chrome.allTabs().length, 2);
  assert.equal(tabOfItem(worker, 9), undefined);
});

test('reorder_tab_groups puts the workspace groups in the given order', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(permanent(1, 10, 'https://a.example/', 'A'));
  await worker.command(permanent(2, 20, 'https://b.example/', 'B'));
  await worker.command(permanent(3, 10, 'https://c.example/', 'A'));
  await worker.command(permanent(4, 30, 'https://d.example/', 'C'));
  await worker.drain();
  await worker.command({ type: 'reorder_tab_groups', workspaceIds: [30, 10, 99, 20] });
  const titles = chrome
    .allTabs()
    .filter((tab) => tab.groupId !== -1)
    .map((tab) => chrome.groups.get(tab.groupId).title);
  assert.deepEqual(titles, ['C', 'A', 'A', 'B']);
  assert.deepEqual(await worker.drain(), [], 'moves made for the application are not reported back');
});

test('pull_tabs answers with every web tab and a workspace for each', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(permanent(1, 10, 'https://a.example/', 'A'));
  await worker.command(permanent(2, 20, 'https://b.example/', 'B'));
  chrome.userOpenTab('chrome://settings/');
  const inGroupB = chrome.userOpenTab('https://new-in-b.example/');
  await chrome.api.tabs.group({ tabIds: [inGroupB], groupId: chrome.tab(tabOfItem(worker, 2)).groupId });
  await worker.command({ type: 'pull_tabs' });
  // The tab outside any group goes with the workspace last used (20).
  assert.deepEqual(worker.takeSent(), [
    {
      type: 'pull_tabs_response',
      tabs: [
        { url: 'https://start.example/', workspaceId: 20 },
        { url: 'https://a.example/', workspaceId: 10 },
        { url: 'https://b.example/', workspaceId: 20 },
        { url: 'https://new-in-b.example/', workspaceId: 20 },
      ],
    },
  ]);
});

test('sync_tabs answers with the tab groups; sync_tabs_done ties tabs to items and groups to workspaces', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  const [one, two, loose] = ['https://a.example/deep', 'https://b.example/', 'https://c.example/'].map((url) =>
    chrome.userOpenTab(url),
  );
  const groupId = await chrome.api.tabs.group({ tabIds: [one, two] });
  await chrome.api.tabGroups.update(groupId, { title: 'research', color: 'grey' });
  await chrome.api.tabs.group({ tabIds: [loose] });

  await worker.command({ type: 'sync_tabs' });
  assert.deepEqual(worker.takeSent(), [
    {
      type: 'sync_tabs_response',
      groups: [
        {
          title: 'research',
          tabs: [
            { url: 'https://a.example/deep', tabId: one },
            { url: 'https://b.example/', tabId: two },
          ],
          groupId,
        },
        { title: '', tabs: [{ url: 'https://c.example/', tabId: loose }], groupId: chrome.tab(loose).groupId },
      ],
    },
  ]);

  await worker.command({
    type: 'sync_tabs_done',
    mappings: [
      { itemId: 5, tabId: one, workspaceId: 3, url: 'https://a.example/' },
      { itemId: 6, tabId: 123456, workspaceId: 3, url: 'https://gone.example/' },
      { workspaceId: 3, groupId, workspaceName: 'Research', groupColor: 'purple' },
    ],
  });
  assert.deepEqual(
    { ...chrome.groups.get(groupId), id: 0 },
    { id: 0, windowId: chrome.tab(one).windowId, title: 'Research', color: 'purple', collapsed: false },
  );
  assert.equal(tabOfItem(worker, 6), undefined);

  // The adopted tab is the item's now: a later preview in that workspace goes into the same group,
  // and closing the tab is reported. The tab's deeper address is not reported as the item's.
  await worker.command(preview(7, 3, 'https://d.example/'));
  assert.equal(chrome.tab(tabOfItem(worker, 7)).groupId, groupId);
  await worker.drain();
  chrome.userCloseTab(one);
  await worker.settle();
  assert.deepEqual(worker.takeSent(), [{ type: 'tab_closed', itemId: 5 }]);
});

test('refresh_all_tabs asks for a refresh; re-sent tabs open in the background and unsent ones are let go', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(permanent(1, 10, 'https://a.example/'));
  await worker.command(permanent(2, 10, 'https://b.example/'));
  const kept = tabOfItem(worker, 1);
  const dropped = tabOfItem(worker, 2);

  await worker.command({ type: 'refresh_all_tabs' });
  assert.deepEqual(worker.takeSent(), [{ type: 'request_refresh' }]);
  await worker.command({ type: 'focus_tab', itemId: 99 });
  await worker.command(permanent(1, 10, 'https://a.example/'));
  await worker.command(permanent(3, 10, 'https://c.example/'));
  assert.equal(chrome.tab(tabOfItem(worker, 3)).active, false, 'opened in the background');
  await worker.command({ type: 'refresh_done' });

  assert.equal(tabOfItem(worker, 1), kept);
  assert.equal(tabOfItem(worker, 2), undefined, 'the application no longer has it open');
  assert.ok(chrome.tab(dropped), 'its tab stays');
  chrome.userCloseTab(dropped);
  await worker.settle();
  assert.deepEqual(worker.takeSent(), []);
  await worker.command(permanent(4, 10, 'https://d.example/'));
  assert.equal(chrome.tab(tabOfItem(worker, 4)).active, true, 'after the refresh, tabs open in front again');
});

test('a refresh that falls silent without refresh_done ends, letting nothing go', async () => {
  const worker = await connectedWorker();
  await worker.command(permanent(1, 10, 'https://a.example/'));
  await worker.command({ type: 'refresh_all_tabs' });
  // Each message from the application restarts the wait.
  for (const itemId of [2, 3]) {
    await worker.advance(REFRESH_SILENCE_MS - 100);
    await worker.command(permanent(itemId, 10, `https://${itemId}.example/`));
    assert.equal(worker.chrome.tab(tabOfItem(worker, itemId)).active, false, 'still refreshing');
  }
  await worker.advance(REFRESH_SILENCE_MS);
  await worker.command(permanent(4, 10, 'https://4.example/'));
  assert.equal(worker.chrome.tab(tabOfItem(worker, 4)).active, true);
  await worker.command({ type: 'refresh_done' });
  assert.ok(tabOfItem(worker, 1), 'a late refresh_done lets nothing go');
});

test('without tab groups (older Firefox), a workspace keeps its tabs side by side', async () => {
  const worker = await connectedWorker(newBrowser({ tabGroups: false }));
  const { chrome } = worker;
  await worker.command(permanent(1, 10, 'https://a.example/', 'A'));
  await worker.command(permanent(2, 20, 'https://b.example/', 'B'));
  await worker.command(permanent(3, 10, 'https://c.example/', 'A'));
  await worker.command(preview(4, 20, 'https://d.example/', 'B'));
  const urls = () => chrome.allTabs().map((tab) => tab.url);
  assert.deepEqual(urls(), [
    'https://start.example/',
    'https://a.example/',
    'https://c.example/',
    'https://b.example/',
    'https://d.example/',
  ]);
  await worker.drain();

  await worker.command({ type: 'reorder_tab_groups', workspaceIds: [20, 10] });
  assert.deepEqual(urls().slice(1), [
    'https://b.example/',
    'https://d.example/',
    'https://a.example/',
    'https://c.example/',
  ]);
  assert.deepEqual(await worker.drain(), [], 'moves made for the application are not reported back');

  await worker.command({ type: 'sync_tabs' });
  const tab = (itemId) => ({ url: chrome.tab(tabOfItem(worker, itemId)).url, tabId: tabOfItem(worker, itemId) });
  assert.deepEqual(worker.takeSent(), [
    {
      type: 'sync_tabs_response',
      groups: [
        { title: 'B', tabs: [tab(2), tab(4)] },
        { title: 'A', tabs: [tab(1), tab(3)] },
      ],
    },
  ]);
});
