// The extension's logic against the fake browser, a fake clock and fake sockets: startWorker() runs
// what the service worker runs, and the returned handle plays the application's side.

import { createBrowser } from '../../src/browser.js';
import { Companion } from '../../src/companion.js';
import { FakeChrome } from './fakechrome.js';

// Timers that run only when the test moves the clock.
export class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }
  setTimeout(fn, ms) {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + ms, fn });
    return id;
  }
  clearTimeout(id) {
    this.timers.delete(id);
  }
  setInterval(fn, ms) {
    const id = this.nextId++;
    const tick = () => {
      this.timers.set(id, { at: this.now + ms, fn: tick });
      fn();
    };
    this.timers.set(id, { at: this.now + ms, fn: tick });
    return id;
  }
  clearInterval(id) {
    this.timers.delete(id);
  }
  // The earliest timer due by now + ms, or nothing.
  due(until) {
    let next = null;
    for (const [id, timer] of this.timers) {
      if (timer.at <= until && (next === null || timer.at < next[1].at)) next = [id, timer];
    }
    return next;
  }
}

export class FakeSocket {
  constructor(url) {
    this.url = url;
    this.sent = [];
    this.closed = false;
  }
  send(text) {
    if (this.closed) throw new Error('closed');
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.closed = true;
  }
}

const silent = { debug() {}, warn() {}, info() {} };

export async function startWorker(chrome = newBrowser(), clock = new FakeClock()) {
  const sockets = [];
  const companion = new Companion({
    browser: createBrowser(chrome.api),
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    timers: clock,
    log: silent,
  });
  companion.start();
  const worker = {
    chrome,
    clock,
    companion,
    sockets,
    get socket() {
      return sockets[sockets.length - 1];
    },

    // Waits until the extension has nothing left to do.
    async settle() {
      for (;;) {
        const queue = companion.queue;
        await queue;
        await new Promise((resolve) => setImmediate(resolve));
        if (queue === companion.queue) return;
      }
    },

    async advance(ms) {
      const until = clock.now + ms;
      await worker.settle();
      for (let next = clock.due(until); next; next = clock.due(until)) {
        clock.timers.delete(next[0]);
        clock.now = next[1].at;
        next[1].fn();
        await worker.settle();
      }
      clock.now = until;
    },

    // The application accepts the pending connection; resolves with what the extension said first.
    async accept() {
      await worker.settle();
      const socket = worker.socket;
      socket.onopen();
      await worker.settle();
      return worker.takeSent({ heartbeats: true });
    },

    // The application goes away.
    async drop() {
      worker.socket.closed = true;
      worker.socket.onerror?.();
      worker.socket.onclose();
      await worker.settle();
    },

    async command(message) {
      worker.socket.onmessage({ data: typeof message === 'string' ? message : JSON.stringify(message) });
      await worker.settle();
    },

    // Lets pending reports (page titles after loading) go out; resolves with everything sent.
    async drain() {
      await worker.advance(5000);
      return worker.takeSent();
    },

    // Everything sent since the last call; the heartbeat (a repeated "extension_connected") only
    // when asked for.
    takeSent({ heartbeats = false } = {}) {
      const sent = sockets.flatMap((socket) => socket.sent.splice(0));
      return heartbeats ? sent : sent.filter((message) => message.type !== 'extension_connected');
    },
  };
  await worker.settle();
  return worker;
}

export function newBrowser(options) {
  const chrome = new FakeChrome(options);
  chrome.openWindow();
  chrome.userOpenTab('https://start.example/');
  return chrome;
}

// An application that has connected and whose refresh has been answered with nothing.
export async function connectedWorker(chrome, clock) {
  const worker = await startWorker(chrome, clock);
  await worker.accept();
  await worker.command({ type: 'refresh_done' });
  return worker;
}

export const preview = (itemId, workspaceId, url, workspaceName = `Workspace ${workspaceId}`, groupColor = 'blue') => ({
  type: 'open_preview',
  url,
  workspaceId,
  itemId,
  workspaceName,
  groupColor,
});

export const permanent = (...args) => ({ ...preview(...args), type: 'open_permanent' });
