import { test } from 'node:test';
import assert from 'node:assert/strict';

import { connectedWorker, startWorker, permanent, preview } from './harness.js';
import { WINDOW_CLOSE_GRACE_MS } from '../../src/tabreports.js';

const tabOfItem = (worker, itemId) => worker.companion.map.item(itemId)?.tabId;

// Items 7 (preview) and 8 (permanent) in workspace 1, item 9 in workspace 2.
async function workingSession() {
  const worker = await connectedWorker();
  await worker.command(preview(7, 1, 'https://a.example/', 'Research', 'yellow'));
  await worker.command(permanent(8, 1, 'https://b.example/', 'Research', 'yellow'));
  await worker.command(permanent(9, 2, 'https://c.example/', 'Home', 'green'));
  await worker.drain();
  return worker;
}

// What a connecting extension says first: the closings the application missed come before the refresh.
const greeting = (...closedItems) => [
  { type: 'extension_connected' },
  ...closedItems.map((itemId) => ({ type: 'tab_closed', itemId })),
  { type: 'request_refresh' },
];

// What the application re-sends on "request_refresh" for that session.
async function refresh(worker) {
  await worker.command(preview(7, 1, 'https://a.example/', 'Research', 'yellow'));
  await worker.command(permanent(8, 1, 'https://b.example/', 'Research', 'yellow'));
  await worker.command(permanent(9, 2, 'https://c.example/', 'Home', 'green'));
  await worker.command({ type: 'refresh_done' });
}

test('after a restart of the service worker the map holds; tabs closed meanwhile are reported first', async () => {
  const before = await workingSession();
  const { chrome } = before;
  const tabs = [7, 8, 9].map((item) => tabOfItem(before, item));
  const groups = tabs.map((tab) => chrome.tab(tab).groupId);
  chrome.endWorker();
  chrome.userCloseTab(tabs[1]); // nobody listening

  const after = await startWorker(chrome);
  assert.deepEqual(await after.accept(), greeting(8));
  await refresh(after);
  assert.deepEqual(
    [7, 9].map((item) => tabOfItem(after, item)),
    [tabs[0], tabs[2]],
  );
  assert.equal(chrome.allTabs().length, 4, 'refresh re-opened only the closed one');

  await after.command(preview(10, 1, 'https://d.example/', 'Research', 'yellow'));
  assert.equal(tabOfItem(after, 10), tabs[0], 'the preview tab is still known as such');
  await after.command(permanent(11, 2, 'https://e.example/', 'Home', 'green'));
  assert.equal(chrome.tab(tabOfItem(after, 11)).groupId, groups[2], 'and so are the groups');
  await after.drain();
  chrome.userCloseTab(tabs[2]);
  await after.settle();
  assert.deepEqual(after.takeSent(), [{ type: 'tab_closed', itemId: 9 }]);
});

test('after a browser restart items are found again in the restored tabs and groups', async () => {
  const before = await workingSession();
  const restarted = before.chrome.restart({ keep: (tab) => tab.url !== 'https://b.example/' });
  const after = await startWorker(restarted);
  // The tab the browser did not restore was not closed by the user: the refresh opens it again.
  assert.deepEqual(await after.accept(), greeting());

  const restoredA = restarted.allTabs().find((tab) => tab.url === 'https://a.example/');
  assert.equal(tabOfItem(after, 7), restoredA.id);
  await refresh(after);
  assert.equal(restarted.allTabs().length, 4);
  const reopenedB = restarted.tab(tabOfItem(after, 8));
  assert.equal(reopenedB.url, 'https://b.example/');
  assert.equal(reopenedB.groupId, restoredA.groupId, 'into the restored group of its workspace');

  await after.command(preview(10, 1, 'https://d.example/', 'Research', 'yellow'));
  assert.equal(tabOfItem(after, 10), restoredA.id);
  await after.drain();
  restarted.userCloseTab(restoredA.id);
  await after.settle();
  assert.deepEqual(after.takeSent(), [{ type: 'tab_closed', itemId: 10 }]);
});

test('tabs closed while the application was away are reported when it is back, even across a worker restart', async () => {
  const worker = await workingSession();
  const { chrome } = worker;
  await worker.drop();
  chrome.userCloseTab(tabOfItem(worker, 9));
  await worker.settle();
  await worker.advance(1000);
  assert.deepEqual(await worker.accept(), greeting(9));
  await refresh(worker);

  await worker.drop();
  chrome.userCloseTab(tabOfItem(worker, 8));
  await worker.settle();
  chrome.endWorker();
  const after = await startWorker(chrome);
  assert.deepEqual(await after.accept(), greeting(8));
  await after.drop();
  await after.advance(1000);
  assert.deepEqual(await after.accept(), greeting(), 'reported once');
});

test('tabs that go with a closed window are reported once the browser is still there after a grace', async () => {
  const worker = await workingSession();
  const { chrome } = worker;
  const second = chrome.openWindow();
  await worker.command(permanent(20, 3, 'https://f.example/', 'Elsewhere'));
  await worker.command(permanent(21, 3, 'https://g.example/', 'Elsewhere'));
  await worker.drain();
  chrome.userCloseWindow(second);
  await worker.advance(WINDOW_CLOSE_GRACE_MS - 1);
  assert.deepEqual(worker.takeSent(), []);
  await worker.advance(1);
  assert.deepEqual(worker.takeSent(), [
    { type: 'tab_closed', itemId: 20 },
    { type: 'tab_closed', itemId: 21 },
  ]);
});

test('closing the last window (the browser quitting) reports nothing; the restarted browser finds the tabs', async () => {
  const before = await workingSession();
  const { chrome } = before;
  // What the browser will restore, taken before its window goes.
  const restarted = chrome.restart();
  chrome.userCloseWindow(chrome.allTabs()[0].windowId);
  await before.advance(WINDOW_CLOSE_GRACE_MS);
  assert.deepEqual(before.takeSent(), []);
  chrome.endWorker();

  const after = await startWorker(restarted);
  assert.deepEqual(await after.accept(), greeting());
  const urlOf = (itemId) => restarted.tab(tabOfItem(after, itemId))?.url;
  assert.deepEqual([7, 8, 9].map(urlOf), ['https://a.example/', 'https://b.example/', 'https://c.example/']);
});

test('tabs that went with their window while the worker was ended are reported when it starts again', async () => {
  const before = await workingSession();
  const { chrome } = before;
  const second = chrome.openWindow();
  await before.command(permanent(20, 3, 'https://f.example/', 'Elsewhere'));
  await before.drain();
  chrome.userCloseWindow(second);
  await before.settle();
  chrome.endWorker();
  const after = await startWorker(chrome);
  assert.deepEqual(await after.accept(), greeting(20));
});
