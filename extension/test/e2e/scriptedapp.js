// The application's side of the conversation, scripted: a WebSocket server on 127.0.0.1:9876 that
// sends the commands exactly as Kelvra Workspaces builds them (same members, same order) and handles
// the extension's messages the way the application does, on a small model of workspaces, items and
// open tabs. Tests drive it through the same operations a user would start in the application, so
// that the real application can take its place behind this interface.

import { WebSocketServer } from 'ws';

export const PORT = 9876;
const PALETTE = ['blue', 'green', 'yellow', 'red', 'purple', 'orange', 'cyan', 'pink'];
const REFRESH_PAUSE_MS = 100;

const normalizeUrl = (url) =>
  url
    .replace(/\/+$/, '')
    .replace(/^https?:\/\//, '')
    .toLowerCase();

export class ScriptedApplication {
  constructor() {
    this.workspaces = []; // { id, name }, in sort order
    this.items = new Map(); // id -> { id, workspaceId, url, title }
    this.openTabs = []; // { itemId, workspaceId, mode }, in sort order
    this.received = [];
    this.waiters = [];
    this.client = null;
  }

  async start() {
    this.server = new WebSocketServer({ host: '127.0.0.1', port: PORT });
    await new Promise((resolve, reject) => {
      this.server.once('listening', resolve);
      this.server.once('error', (error) =>
        reject(new Error(`Cannot listen on 127.0.0.1:${PORT} (is Kelvra Workspaces running?): ${error.message}`)),
      );
    });
    this.server.on('connection', (socket) => {
      this.client?.close();
      this.client = socket;
      socket.on('message', (data, isBinary) => {
        if (!isBinary) this.receive(JSON.parse(data.toString()));
      });
    });
  }

  async stop() {
    for (const client of this.server?.clients ?? []) client.terminate();
    await new Promise((resolve) => (this.server ? this.server.close(resolve) : resolve()));
  }

  // --- the model ----------------------------------------------------------------------------------

  addWorkspace(id, name) {
    this.workspaces.push({ id, name });
  }

  addItem(id, workspaceId, url) {
    this.items.set(id, { id, workspaceId, url, title: url });
  }

  colorOf(workspaceId) {
    const position = this.workspaces.findIndex((workspace) => workspace.id === workspaceId);
    return position < 0 ? undefined : PALETTE[position % PALETTE.length];
  }

  tabOf(itemId) {
    return this.openTabs.find((tab) => tab.itemId === itemId);
  }

  // --- what the user does in the application ------------------------------------------------------

  clickItem(itemId) {
    const item = this.items.get(itemId);
    const tab = this.tabOf(itemId);
    if (tab && tab.mode !== 'preview') {
      this.send({ type: 'focus_tab', itemId });
      return;
    }
    this.openTabs = this.openTabs.filter((open) => !(open.workspaceId === item.workspaceId && open.mode === 'preview'));
    this.openTabs.unshift({ itemId, workspaceId: item.workspaceId, mode: 'preview' });
    this.sendOpen('open_preview', item);
  }

  doubleClickTab(itemId) {
    const tab = this.tabOf(itemId);
    tab.mode = 'permanent';
    this.send({ type: 'promote_tab', itemId, workspaceId: tab.workspaceId });
  }

  closeTabInTabBar(itemId) {
    this.openTabs = this.openTabs.filter((tab) => tab.itemId !== itemId);
    this.send({ type: 'close_tab', itemId });
  }

  editItemUrl(itemId, url) {
    this.items.get(itemId).url = url;
    this.send({ type: 'navigate_tab', itemId, url });
  }

  dragWorkspaces(workspaceIds) {
    this.workspaces = workspaceIds.map((id) => this.workspaces.find((workspace) => workspace.id === id));
    this.send({ type: 'reorder_tab_groups', workspaceIds });
  }

  pushTabsToBrowser() {
    this.send({ type: 'refresh_all_tabs' });
  }

  pullTabsFromBrowser() {
    this.send({ type: 'pull_tabs' });
  }

  syncTabsWithBrowser() {
    this.send({ type: 'sync_tabs' });
  }

  // --- the wire -----------------------------------------------------------------------------------

  send(message) {
    if (this.client?.readyState === 1) this.client.send(JSON.stringify(message));
  }

  sendOpen(type, item) {
    const workspace = this.workspaces.find((candidate) => candidate.id === item.workspaceId);
    const message = {
      type,
      url: item.url,
      workspaceId: item.workspaceId,
      itemId: item.id,
      workspaceName: workspace?.name ?? '',
    };
    const color = this.colorOf(item.workspaceId);
    if (color !== undefined) message.groupColor = color;
    this.send(message);
  }

  // Resolves with the next message of this type (matching predicate) from the extension, counting
  // those that came since the last call that took one.
  waitForMessage(type, predicate = () => true, timeoutMs = 20000) {
    const index = this.received.findIndex((message) => message.type === type && predicate(message));
    if (index >= 0) return Promise.resolve(this.received.splice(index, 1)[0]);
    return new Promise((resolve, reject) => {
      const waiter = { type, predicate, resolve };
      this.waiters.push(waiter);
      setTimeout(() => {
        if (!this.waiters.includes(waiter)) return;
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`No "${type}" from the extension within ${timeoutMs} ms`));
      }, timeoutMs);
    });
  }

  // Forgets what the extension has sent so far.
  clearReceived() {
    this.received = [];
  }

  async receive(message) {
    await this.handle(message);
    const waiter = this.waiters.find((candidate) => candidate.type === message.type && candidate.predicate(message));
    if (waiter) {
      this.waiters.splice(this.waiters.indexOf(waiter), 1);
      waiter.resolve(message);
    } else {
      this.received.push(message);
    }
  }

  async handle(message) {
    switch (message.type) {
      case 'tab_closed':
        this.openTabs = this.openTabs.filter((tab) => tab.itemId !== message.itemId);
        break;
      case 'tab_updated': {
        const item = this.items.get(message.itemId);
        if (item && message.url !== null) item.url = message.url;
        if (item && message.title !== null) item.title = message.title;
        break;
      }
      case 'request_refresh':
        for (const tab of [...this.openTabs]) {
          const item = this.items.get(tab.itemId);
          if (!item) continue;
          this.sendOpen(tab.mode === 'preview' ? 'open_preview' : 'open_permanent', item);
          await new Promise((resolve) => setTimeout(resolve, REFRESH_PAUSE_MS));
        }
        this.send({ type: 'refresh_done' });
        break;
      case 'tabs_reordered': {
        const order = message.itemIds;
        if (order.length < 2) break;
        const listed = order.map((id) => this.tabOf(id)).filter(Boolean);
        this.openTabs = [...this.openTabs.filter((tab) => !order.includes(tab.itemId)), ...listed];
        break;
      }
      case 'sync_tabs_response':
        this.send({ type: 'sync_tabs_done', mappings: this.matchGroups(message.groups) });
        break;
      default:
        break;
    }
  }

  // Tab groups to workspaces by name (any letter case), tabs to items by the longer address prefix.
  matchGroups(groups) {
    const mappings = [];
    for (const group of groups) {
      const workspace = this.workspaces.find(
        (candidate) => candidate.name.toLowerCase() === (group.title ?? '').toLowerCase(),
      );
      if (!group.title || !workspace) continue;
      const items = [...this.items.values()].filter((item) => item.workspaceId === workspace.id);
      for (const tab of group.tabs ?? []) {
        const target = normalizeUrl(tab.url);
        let best = null;
        for (const item of items) {
          const candidate = normalizeUrl(item.url);
          if (!(target.startsWith(candidate) || candidate.startsWith(target))) continue;
          if (!best || candidate.length > normalizeUrl(best.url).length) best = item;
        }
        if (!best) continue;
        mappings.push({ itemId: best.id, tabId: tab.tabId, workspaceId: workspace.id, url: best.url });
        if (!this.tabOf(best.id)) this.openTabs.push({ itemId: best.id, workspaceId: workspace.id, mode: 'permanent' });
      }
      if (group.groupId !== undefined) {
        mappings.push({
          workspaceId: workspace.id,
          groupId: group.groupId,
          workspaceName: workspace.name,
          groupColor: this.colorOf(workspace.id),
        });
      }
    }
    return mappings;
  }
}
