import { test } from 'node:test';
import assert from 'node:assert/strict';

import { connectedWorker, startWorker, permanent, preview } from './harness.js';
import { UPDATE_SETTLE_MS } from '../../src/tabreports.js';
import { popupView, resultText, texts } from '../../src/popupview.js';

const tabOfItem = (worker, itemId) => worker.companion.map.item(itemId)?.tabId;

test('closing a known tab reports tab_closed; other tabs are not reported', async () => {
  const worker = await connectedWorker();
  await worker.command(permanent(7, 1, 'https://a.example/'));
  await worker.command(preview(8, 1, 'https://b.example/'));
  await worker.drain();
  worker.chrome.userCloseTab(tabOfItem(worker, 8));
  worker.chrome.userCloseTab(tabOfItem(worker, 7));
  worker.chrome.userCloseTab(worker.chrome.allTabs()[0].id);
  await worker.settle();
  assert.deepEqual(worker.takeSent(), [
    { type: 'tab_closed', itemId: 8 },
    { type: 'tab_closed', itemId: 7 },
  ]);
});

test('tab_updated is sent once a page has settled, with only what changed', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  chrome.titles.set('https://a.example/', 'A');
  await worker.command(permanent(7, 1, 'a.example'));
  const tabId = tabOfItem(worker, 7);
  await worker.advance(UPDATE_SETTLE_MS - 1);
  assert.deepEqual(worker.takeSent(), [], 'not before the page settled');
  // The browser's "https://a.example/" is the address the application sent, only written out.
  assert.deepEqual(await worker.drain(), [{ type: 'tab_updated', itemId: 7, url: null, title: 'A' }]);

  // A navigation with several loading steps and a redirect: one report.
  chrome.holdLoading = true;
  chrome.titles.set('https://a.example/final', 'Final');
  chrome.userNavigate(tabId, 'https://a.example/start');
  await worker.advance(100);
  chrome.userNavigate(tabId, 'https://a.example/final');
  await worker.advance(UPDATE_SETTLE_MS * 3);
  assert.deepEqual(worker.takeSent(), [], 'not while the page is loading');
  chrome.finishLoading(tabId);
  assert.deepEqual(await worker.drain(), [
    { type: 'tab_updated', itemId: 7, url: 'https://a.example/final', title: 'Final' },
  ]);

  // The same page loaded again changes nothing; a page of the browser's own is no item address.
  chrome.holdLoading = false;
  chrome.userNavigate(tabId, 'https://a.example/final');
  assert.deepEqual(await worker.drain(), []);
  chrome.titles.set('chrome://newtab/', 'New Tab');
  chrome.userNavigate(tabId, 'chrome://newtab/');
  assert.deepEqual(await worker.drain(), [{ type: 'tab_updated', itemId: 7, url: null, title: 'New Tab' }]);

  // Unknown tabs are not reported.
  chrome.userNavigate(chrome.allTabs()[0].id, 'https://elsewhere.example/');
  assert.deepEqual(await worker.drain(), []);
});

test('a preview taken over by the next one does not report the old page under the new item', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  chrome.titles.set('https://b.example/', 'B');
  await worker.command(preview(7, 1, 'https://a.example/'));
  await worker.command(preview(8, 1, 'https://b.example/'));
  assert.deepEqual(await worker.drain(), [{ type: 'tab_updated', itemId: 8, url: null, title: 'B' }]);
});

test('dragging permanent tabs reports their new order; previews and unknown tabs are left out', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(permanent(1, 10, 'https://a.example/'));
  await worker.command(permanent(2, 10, 'https://b.example/'));
  await worker.command(permanent(3, 10, 'https://c.example/'));
  await worker.command(preview(4, 10, 'https://d.example/'));
  await worker.drain();

  // A drag passes through several positions: one report at its end.
  const moved = tabOfItem(worker, 3);
  chrome.userMoveTab(moved, chrome.tab(moved).index - 1);
  await worker.advance(50);
  chrome.userMoveTab(moved, chrome.tab(tabOfItem(worker, 1)).index);
  assert.deepEqual(await worker.drain(), [{ type: 'tabs_reordered', itemIds: [3, 1, 2] }]);

  // Moving an unknown tab, or a preview, changes no order of the application's.
  chrome.userMoveTab(chrome.allTabs()[0].id, 3);
  chrome.userMoveTab(tabOfItem(worker, 4), 0);
  assert.deepEqual(await worker.drain(), []);

  // A preview made permanent has its place from then on; a command that moves no tab, arriving
  // during the drag, does not swallow it.
  await worker.command({ type: 'promote_tab', itemId: 4, workspaceId: 10 });
  chrome.userMoveTab(tabOfItem(worker, 4), chrome.tab(tabOfItem(worker, 2)).index);
  await worker.command({ type: 'focus_tab', itemId: 1 });
  assert.deepEqual(await worker.drain(), [{ type: 'tabs_reordered', itemIds: [3, 1, 2, 4] }]);
});

test('the popup adds the current tab to the chosen workspace', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  await worker.command(permanent(1, 10, 'https://a.example/', 'Research', 'yellow'));
  await worker.command(permanent(2, 20, 'https://b.example/', 'Home', 'green'));
  await worker.drain();
  const status = await chrome.askBackground({ kind: 'status' });
  assert.deepEqual(status, {
    connected: true,
    currentWorkspaceId: 20,
    workspaces: [
      { id: 10, name: 'Research', color: 'yellow' },
      { id: 20, name: 'Home', color: 'green' },
    ],
  });
  assert.deepEqual(
    popupView(status).choices.map((choice) => choice.name),
    ['Home', 'Research'],
  );

  const page = chrome.userOpenTab('https://page.example/article');
  chrome.tabs.get(page).favIconUrl = 'https://page.example/icon.png';
  const result = await chrome.askBackground({ kind: 'add_current_tab', workspaceId: 10 });
  assert.deepEqual(result, { ok: true, title: 'Page at https://page.example/article' });
  assert.deepEqual(worker.takeSent(), [
    {
      type: 'add_current_tab',
      url: 'https://page.example/article',
      title: 'Page at https://page.example/article',
      favIconUrl: 'https://page.example/icon.png',
      workspaceId: 10,
    },
  ]);

  chrome.tabs.get(page).favIconUrl = 'data:image/png;base64,AAAA';
  await chrome.askBackground({ kind: 'add_current_tab', workspaceId: 20 });
  assert.equal(worker.takeSent()[0].favIconUrl, null);

  chrome.userOpenTab('chrome://settings/');
  assert.deepEqual(await chrome.askBackground({ kind: 'add_current_tab', workspaceId: 10 }), {
    ok: false,
    reason: 'no-page',
  });
  assert.deepEqual(await chrome.askBackground({ kind: 'add_current_tab', workspaceId: '10' }), {
    ok: false,
    reason: 'bad-request',
  });
  assert.equal(await chrome.askBackground({ kind: 'status' }, { id: 'another-extension' }), undefined);
  assert.deepEqual(worker.takeSent(), []);
});

test('the popup of a worker that is still connecting waits for the outcome', async () => {
  for (const [outcome, connected] of [
    ['open', true],
    ['refused', false],
  ]) {
    const worker = await startWorker();
    const asking = worker.chrome.askBackground({ kind: 'status' });
    // The request waits in the queue, which does not settle before the connection does.
    await new Promise((resolve) => setImmediate(resolve));
    if (outcome === 'open') worker.socket.onopen();
    else worker.socket.onclose({ code: 1006 });
    assert.equal((await asking).connected, connected, outcome);
  }
});

test('the popup says clearly when the application is not running', async () => {
  const worker = await connectedWorker();
  await worker.command(permanent(1, 10, 'https://a.example/', 'Research'));
  await worker.drop();
  const status = await worker.chrome.askBackground({ kind: 'status' });
  assert.equal(status.connected, false);
  assert.deepEqual(popupView(status), { message: texts.notRunning, choices: [] });
  const result = await worker.chrome.askBackground({ kind: 'add_current_tab', workspaceId: 10 });
  assert.deepEqual(result, { ok: false, reason: 'not-connected' });
  assert.equal(resultText(result, 'Research'), texts.notRunning);
  assert.deepEqual(popupView({ connected: true, workspaces: [] }), { message: texts.noWorkspaces, choices: [] });
});
