import { test } from 'node:test';
import assert from 'node:assert/strict';

import { connectedWorker, startWorker, permanent } from './harness.js';
import { HEARTBEAT_MS, MAX_FRAME_CHARS, SERVER_URL } from '../../src/connection.js';

// When each socket was opened, by the fake clock.
async function attemptTimes(worker, until) {
  const times = [worker.clock.now];
  let count = worker.sockets.length;
  while (worker.clock.now < until) {
    worker.socket.onclose(); // refused: the application is not running
    await worker.settle();
    const next = worker.clock.due(Infinity);
    await worker.advance(next[1].at - worker.clock.now);
    assert.equal(worker.sockets.length, count + 1);
    count += 1;
    times.push(worker.clock.now);
  }
  return times;
}

test('connects to the application, says so and asks for its open tabs', async () => {
  const worker = await startWorker();
  assert.equal(worker.socket.url, SERVER_URL);
  assert.deepEqual(await worker.accept(), [{ type: 'extension_connected' }, { type: 'request_refresh' }]);
});

test('tries again after growing delays while the application is not running, and from the start after a drop', async () => {
  const worker = await startWorker();
  const times = await attemptTimes(worker, 120000);
  const delays = times.slice(1).map((time, i) => time - times[i]);
  assert.deepEqual(delays.slice(0, 8), [1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);

  await worker.accept();
  await worker.drop();
  const start = worker.clock.now;
  await worker.advance(999);
  const count = worker.sockets.length;
  await worker.advance(1);
  assert.equal(worker.sockets.length, count + 1, 'first try again after one second');
  assert.equal(worker.clock.now - start, 1000);
});

test('pushed out by another extension connection, it waits the longest delay before trying again', async () => {
  const worker = await connectedWorker();
  const count = worker.sockets.length;
  worker.socket.onclose({ code: 1005 });
  await worker.advance(29999);
  assert.equal(worker.sockets.length, count);
  await worker.advance(1);
  assert.equal(worker.sockets.length, count + 1);
});

test('a heartbeat keeps the connection (and the service worker) alive while it is open', async () => {
  const worker = await connectedWorker();
  worker.takeSent({ heartbeats: true });
  await worker.advance(HEARTBEAT_MS * 3);
  assert.deepEqual(worker.takeSent({ heartbeats: true }), Array(3).fill({ type: 'extension_connected' }));
  await worker.drop();
  await worker.advance(HEARTBEAT_MS * 2);
  assert.equal(worker.sockets.filter((socket) => socket.sent.length > 0).length, 0);
});

test('bad input is ignored and the connection stays usable', async () => {
  const worker = await connectedWorker();
  const { chrome } = worker;
  const tabsBefore = chrome.allTabs();
  const failCreate = chrome.api.tabs.create;
  chrome.api.tabs.create = async () => {
    throw new Error('the browser refused');
  };
  await worker.command(permanent(1, 1, 'https://a.example/')); // fails inside the browser
  chrome.api.tabs.create = failCreate;
  const frames = [
    new ArrayBuffer(8),
    'not json',
    '[1, 2]',
    'null',
    '"open_preview"',
    `{"type":"open_permanent","url":"https://huge.example/","workspaceId":1,"itemId":5,"workspaceName":"W","pad":"${'x'.repeat(MAX_FRAME_CHARS)}"}`,
    `${'['.repeat(100000)}${']'.repeat(100000)}`,
    { type: 'unknown_command', itemId: 1 },
    { itemId: 1 },
    { type: 'open_preview', url: 'https://a.example/', workspaceId: '1', itemId: 1, workspaceName: 'W' },
    { type: 'close_tab', itemId: { id: 1 } },
    { type: 'reorder_tab_groups', workspaceIds: 'all' },
    { type: 'sync_tabs_done', mappings: null },
  ];
  for (const frame of frames) {
    if (frame instanceof ArrayBuffer) worker.socket.onmessage({ data: frame });
    else await worker.command(frame);
  }
  await worker.settle();
  assert.deepEqual(chrome.allTabs(), tabsBefore);
  assert.equal(worker.socket.closed, false);
  assert.equal(worker.sockets.length, 1);
  assert.deepEqual(await worker.drain(), []);

  await worker.command(permanent(1, 1, 'https://a.example/'));
  assert.equal(chrome.allTabs().length, tabsBefore.length + 1);
  await worker.command({ type: 'pull_tabs' });
  assert.equal(worker.takeSent().at(-1).type, 'pull_tabs_response');
});
