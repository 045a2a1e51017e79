// The extension's side of the conversation with Kelvra Workspaces: it follows the application's
// commands in the browser and reports what the user does to the application's tabs there. Every
// command, browser event and popup request runs in one queue, one at a time, so that each sees the
// state the one before it left.

import { Connection } from './connection.js';
import { readCommand, reports } from './messages.js';
import { TabMap } from './tabmap.js';
import { commandHandlers } from './commands.js';
import { TabReports } from './tabreports.js';
import { isWebUrl } from './urls.js';

// The application re-sends its tabs 100 ms apart. A refresh that falls silent this long has failed on
// its side (it then sends no "refresh_done"); tabs open in front again, and nothing is let go.
export const REFRESH_SILENCE_MS = 5000;

const MOVING_COMMANDS = new Set(['open_preview', 'open_permanent', 'reorder_tab_groups']);

export class Companion {
  constructor({ browser, createSocket, timers = globalThis, log = console }) {
    this.browser = browser;
    this.timers = timers;
    this.log = log;
    this.map = new TabMap();
    this.queue = Promise.resolve();
    // While a refresh asked of the application runs: the items it has not re-sent yet.
    this.refresh = null;
    this.refreshTimer = null;
    this.tabReports = new TabReports(this);
    this.connection = new Connection({
      createSocket,
      timers,
      log,
      heartbeat: reports.extensionConnected,
      onOpen: () => this.enqueue(() => this.connected()),
      onMessage: (message) => this.enqueue(() => this.handleMessage(message)),
      onClose: () => this.enqueue(() => this.disconnected()),
    });
  }

  // Adds the browser listeners (at once: the service worker's first run), then loads the stored
  // state and connects.
  start() {
    this.browser.listen({
      tabRemoved: (tabId, windowClosing) => this.enqueue(() => this.tabReports.tabRemoved(tabId, windowClosing)),
      tabUpdated: (tabId, changeInfo) => this.tabReports.tabUpdated(tabId, changeInfo),
      tabMoved: () => this.tabReports.tabMoved(),
      popupRequest: (request) => this.enqueue(() => this.popupRequest(request)),
    });
    this.enqueue(() => this.load());
    return this.enqueue(() => this.connection.start());
  }

  // Resolves with fn's result once everything queued before it has run. A failure is logged and
  // does not stop the queue.
  enqueue(fn) {
    const run = this.queue.then(fn);
    this.queue = run.catch((error) => this.log.warn('Kelvra Workspaces extension:', error));
    return run;
  }

  send(message) {
    return this.connection.send(message);
  }

  save() {
    return this.browser.saveState(this.map.toJSON());
  }

  async load() {
    this.map = TabMap.fromJSON(await this.browser.loadState());
    const tabs = await this.browser.listTabs();
    if (await this.browser.isSameSession()) {
      // The worker was restarted: ids still hold, and a tab that is gone was closed unseen.
      const open = new Set(tabs.map((tab) => tab.id));
      for (const [itemId, entry] of [...this.map.items]) {
        if (open.has(entry.tabId)) continue;
        this.map.forgetItem(itemId);
        this.map.closedWhileAway.push(itemId);
      }
      for (const workspace of this.map.workspaces.values()) {
        if (workspace.groupId !== null && !(await this.browser.getGroup(workspace.groupId))) workspace.groupId = null;
      }
    } else {
      this.findTabsAgain(tabs);
      await this.browser.markSession();
    }
    await this.save();
    await this.tabReports.takeOrder();
  }

  // After a browser restart every tab and group has a new id: items are found again by their tab's
  // address. An item whose tab the browser did not bring back is let go without a report; the
  // application's refresh opens it again.
  findTabsAgain(tabs) {
    const entries = [...this.map.items];
    const claimed = new Set();
    this.map.items.clear();
    this.map.itemByTab.clear();
    for (const [itemId, entry] of entries) {
      const tab = tabs.find(
        (candidate) => !claimed.has(candidate.id) && (candidate.url === entry.seenUrl || candidate.url === entry.url),
      );
      if (!tab) continue;
      claimed.add(tab.id);
      this.map.setItem(itemId, { ...entry, tabId: tab.id, seenUrl: tab.url, windowClosed: false });
    }
    for (const [workspaceId, workspace] of this.map.workspaces) {
      const grouped = tabs.find(
        (tab) =>
          tab.groupId !== undefined &&
          tab.groupId !== -1 &&
          this.map.item(this.map.itemOfTab(tab.id))?.workspaceId === workspaceId,
      );
      workspace.groupId = grouped ? grouped.groupId : null;
    }
  }

  async connected() {
    this.send(reports.extensionConnected());
    // Before the refresh: the application must close these before it re-sends its open tabs.
    for (const itemId of this.map.closedWhileAway) this.send(reports.tabClosed(itemId));
    this.map.closedWhileAway = [];
    await this.save();
    this.requestRefresh();
  }

  disconnected() {
    this.endRefresh();
  }

  requestRefresh() {
    if (!this.send(reports.requestRefresh())) return;
    this.refresh = new Set(this.map.items.keys());
    this.watchRefresh();
  }

  watchRefresh() {
    if (this.refreshTimer !== null) this.timers.clearTimeout(this.refreshTimer);
    this.refreshTimer = this.timers.setTimeout(() => {
      this.refreshTimer = null;
      this.enqueue(() => this.endRefresh());
    }, REFRESH_SILENCE_MS);
  }

  endRefresh() {
    this.refresh = null;
    if (this.refreshTimer !== null) this.timers.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  // The application still has this item open.
  confirm(itemId) {
    this.refresh?.delete(itemId);
  }

  async handleMessage(message) {
    if (this.refresh !== null) this.watchRefresh();
    const command = readCommand(message);
    if (!command) {
      this.log.debug('Ignoring a message from Kelvra Workspaces:', message?.type);
      return;
    }
    await commandHandlers[command.type](this, command);
    // Moves made for the application are not the user's. Only these commands move tabs; taking the
    // order after the others too would swallow a drag made meanwhile.
    if (MOVING_COMMANDS.has(command.type)) await this.tabReports.takeOrder();
  }

  async popupRequest(request) {
    await this.connection.settled();
    if (request?.kind === 'status') {
      return {
        connected: this.connection.isOpen,
        currentWorkspaceId: this.map.currentWorkspaceId,
        workspaces: [...this.map.workspaces]
          .filter(([, workspace]) => workspace.name !== '')
          .map(([id, workspace]) => ({ id, name: workspace.name, color: workspace.color })),
      };
    }
    if (request?.kind === 'add_current_tab') {
      if (!Number.isSafeInteger(request.workspaceId)) return { ok: false, reason: 'bad-request' };
      if (!this.connection.isOpen) return { ok: false, reason: 'not-connected' };
      const tab = await this.browser.activeTab();
      if (!tab || !isWebUrl(tab.url)) return { ok: false, reason: 'no-page' };
      const sent = this.send(
        // A data: or browser-internal icon is no address the application can keep.
        reports.addCurrentTab(
          tab.url,
          tab.title || tab.url,
          isWebUrl(tab.favIconUrl) ? tab.favIconUrl : null,
          request.workspaceId,
        ),
      );
      return sent ? { ok: true, title: tab.title || tab.url } : { ok: false, reason: 'not-connected' };
    }
    return { ok: false, reason: 'bad-request' };
  }
}
