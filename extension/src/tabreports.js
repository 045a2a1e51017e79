// What the user does to the application's tabs in the browser, told to the application: closed tabs
// at once (kept for later while the application is away), address and title changes once the page
// has settled, and a new order of the permanent tabs after a drag.

import { reports } from './messages.js';
import { PERMANENT } from './tabmap.js';
import { isWebUrl } from './urls.js';

// A page goes through several addresses and titles while it loads; one report after it settled.
export const UPDATE_SETTLE_MS = 600;
// A drag moves a tab one position at a time.
export const MOVE_SETTLE_MS = 300;
// Tabs that go with their window may be the browser quitting, which then restores them at its next
// start: they are reported only if the browser is still there after this.
export const WINDOW_CLOSE_GRACE_MS = 2000;

export class TabReports {
  constructor(companion) {
    this.companion = companion;
    this.updateTimers = new Map();
    this.moveTimer = null;
    this.windowTimer = null;
    // The order of the permanent tabs (item ids) as the application knows it.
    this.order = [];
  }

  get map() {
    return this.companion.map;
  }

  get timers() {
    return this.companion.timers;
  }

  async tabRemoved(tabId, windowClosing = false) {
    this.cancelUpdate(tabId);
    const itemId = this.map.itemOfTab(tabId);
    if (itemId === undefined) return;
    if (windowClosing) {
      // Kept, marked: found again after a browser restart, or reported once the grace is over.
      this.map.item(itemId).windowClosed = true;
      if (this.windowTimer === null) {
        this.windowTimer = this.timers.setTimeout(() => {
          this.windowTimer = null;
          this.companion.enqueue(() => this.reportWindowClosings());
        }, WINDOW_CLOSE_GRACE_MS);
      }
    } else {
      this.closed(itemId);
    }
    await this.companion.save();
  }

  closed(itemId) {
    this.map.forgetItem(itemId);
    if (!this.companion.send(reports.tabClosed(itemId))) this.map.closedWhileAway.push(itemId);
  }

  async reportWindowClosings() {
    // No tab left: the browser is on its way out.
    if ((await this.companion.browser.listTabs()).length === 0) return;
    for (const [itemId, entry] of [...this.map.items]) {
      if (entry.windowClosed) this.closed(itemId);
    }
    await this.companion.save();
  }

  tabUpdated(tabId, changeInfo) {
    if (changeInfo.url === undefined && changeInfo.title === undefined && changeInfo.status !== 'complete') return;
    this.cancelUpdate(tabId);
    this.updateTimers.set(
      tabId,
      this.timers.setTimeout(() => {
        this.updateTimers.delete(tabId);
        this.companion.enqueue(() => this.reportUpdate(tabId));
      }, UPDATE_SETTLE_MS),
    );
  }

  // A tab the extension itself navigates: what it showed before is not the new item's.
  cancelUpdate(tabId) {
    const timer = this.updateTimers.get(tabId);
    if (timer === undefined) return;
    this.timers.clearTimeout(timer);
    this.updateTimers.delete(tabId);
  }

  async reportUpdate(tabId) {
    const itemId = this.map.itemOfTab(tabId);
    if (itemId === undefined) return;
    const tab = await this.companion.browser.getTab(tabId);
    if (!tab) return;
    const entry = this.map.item(itemId);
    if (entry.seenUrl !== tab.url) {
      entry.seenUrl = tab.url;
      await this.companion.save();
    }
    // The report waits for the load to finish, which brings another update.
    if (tab.status === 'loading') return;
    // Only web addresses become an item's address; a title only when the page has one.
    const url = isWebUrl(tab.url) && tab.url !== entry.url ? tab.url : null;
    const title = tab.title && tab.title !== entry.title ? tab.title : null;
    if (url === null && title === null) return;
    if (!this.companion.send(reports.tabUpdated(itemId, url, title))) return;
    if (url !== null) entry.url = url;
    if (title !== null) entry.title = title;
    await this.companion.save();
  }

  tabMoved() {
    if (this.moveTimer !== null) this.timers.clearTimeout(this.moveTimer);
    this.moveTimer = this.timers.setTimeout(() => {
      this.moveTimer = null;
      this.companion.enqueue(() => this.reportOrder());
    }, MOVE_SETTLE_MS);
  }

  // Every tab that shows an item, by window and position.
  async knownOrder() {
    const tabs = await this.companion.browser.listTabs();
    return tabs.map((tab) => this.map.itemOfTab(tab.id)).filter((itemId) => itemId !== undefined);
  }

  // Takes the current order as known, without a report: after the extension's own moves.
  async takeOrder() {
    this.order = await this.knownOrder();
  }

  async reportOrder() {
    const order = await this.knownOrder();
    // A preview tab has no place in the application's order; tabs opened, closed, promoted or let go
    // since are no reordering: only the permanent tabs in both lists are compared.
    const permanent = (itemId) => this.map.item(itemId).mode === PERMANENT;
    const known = new Set(this.order);
    const now = new Set(order);
    const before = this.order.filter((id) => now.has(id) && permanent(id));
    const after = order.filter((id) => known.has(id) && permanent(id));
    const moved = before.some((id, i) => id !== after[i]);
    if (moved && !this.companion.send(reports.tabsReordered(order.filter(permanent)))) return;
    this.order = order;
  }
}
