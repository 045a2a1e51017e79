// The one WebSocket to Kelvra Workspaces. While the application is not running, connecting is tried
// again after growing delays; frames that are not a JSON object, or are too large, are dropped and the
// connection stays up.

import { isPlainObject } from './messages.js';

export const SERVER_URL = 'ws://127.0.0.1:9876';
export const FIRST_RETRY_DELAY_MS = 1000;
export const MAX_RETRY_DELAY_MS = 30000;
// A browser ends an idle extension service worker after 30 s; traffic on its WebSocket keeps it
// alive. The heartbeat is a repeated "extension_connected", which the application accepts and ignores.
export const HEARTBEAT_MS = 20000;
// The application closes a connection without a status code when another extension connection takes
// its place; answering that at once would make two browsers push each other out every second.
const REPLACED = 1005;
// Far above the largest answer the application sends (a tab-group mapping for thousands of tabs).
export const MAX_FRAME_CHARS = 16 * 1024 * 1024;

export class Connection {
  constructor({ createSocket, timers, heartbeat, onOpen, onMessage, onClose, log }) {
    this.createSocket = createSocket;
    this.timers = timers;
    this.heartbeat = heartbeat;
    this.onOpen = onOpen;
    this.onMessage = onMessage;
    this.onClose = onClose;
    this.log = log;
    this.socket = null;
    this.open = false;
    this.retryDelay = FIRST_RETRY_DELAY_MS;
    this.retryTimer = null;
    this.heartbeatTimer = null;
    this.waiting = [];
  }

  get isOpen() {
    return this.open;
  }

  // Resolves once a connection on its way has opened or failed (at once when none is), so that a
  // worker just woken does not call the application absent while it is still connecting.
  settled() {
    if (this.open || !this.socket) return Promise.resolve();
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  wake() {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve();
  }

  // Connects unless a socket is already open or on its way.
  start() {
    if (this.socket || this.retryTimer !== null) return;
    this.connect();
  }

  send(message) {
    if (!this.open) return false;
    try {
      this.socket.send(JSON.stringify(message));
      return true;
    } catch (error) {
      this.log.warn('Sending to Kelvra Workspaces failed:', error);
      return false;
    }
  }

  connect() {
    this.retryTimer = null;
    let socket;
    try {
      socket = this.createSocket(SERVER_URL);
    } catch (error) {
      this.log.warn('Cannot open the connection to Kelvra Workspaces:', error);
      this.retryLater();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.open = true;
      this.retryDelay = FIRST_RETRY_DELAY_MS;
      this.heartbeatTimer = this.timers.setInterval(() => this.send(this.heartbeat()), HEARTBEAT_MS);
      this.wake();
      this.onOpen();
    };
    socket.onmessage = (event) => {
      if (this.socket === socket) this.receive(event.data);
    };
    // An error is always followed by a close.
    socket.onerror = () => {};
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      const wasOpen = this.open;
      if (event?.code === REPLACED) this.retryDelay = MAX_RETRY_DELAY_MS;
      this.socket = null;
      this.open = false;
      if (this.heartbeatTimer !== null) this.timers.clearInterval(this.heartbeatTimer);
      this.heartbeatTimer = null;
      this.retryLater();
      this.wake();
      if (wasOpen) this.onClose();
    };
  }

  retryLater() {
    this.retryTimer = this.timers.setTimeout(() => this.connect(), this.retryDelay);
    this.retryDelay = Math.min(this.retryDelay * 2, MAX_RETRY_DELAY_MS);
  }

  receive(data) {
    if (typeof data !== 'string') {
      this.log.debug('Ignoring a binary frame from Kelvra Workspaces');
      return;
    }
    if (data.length > MAX_FRAME_CHARS) {
      this.log.warn(`Ignoring a frame of ${data.length} characters from Kelvra Workspaces`);
      return;
    }
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      this.log.debug('Ignoring a frame from Kelvra Workspaces that is not JSON');
      return;
    }
    if (!isPlainObject(message)) {
      this.log.debug('Ignoring a frame from Kelvra Workspaces that is not a JSON object');
      return;
    }
    this.onMessage(message);
  }
}
