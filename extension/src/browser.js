// The browser as the rest of the extension sees it: a thin layer over chrome.* (Chromium) or
// browser.* (Firefox), so that the logic can run against a fake in tests. Every call returns a promise.

const STATE_KEY = 'kelvra';
const SESSION_KEY = 'kelvraSession';
export const NO_GROUP = -1;
// The tab group colours both browsers know; the workspace palette uses eight of them.
export const GROUP_COLORS = new Set(['grey', 'blue', 'red', 'yellow', 'green', 'pink', 'purple', 'cyan', 'orange']);

async function orNull(promise) {
  try {
    return await promise;
  } catch {
    return null;
  }
}

export function createBrowser(api) {
  const { tabs, windows, storage, runtime } = api;
  const tabGroups = api.tabGroups;
  // Chromium, and Firefox from version 139 on; older Firefox has neither.
  const hasTabGroups = Boolean(tabGroups && typeof tabs.group === 'function');

  return {
    hasTabGroups,

    getTab: (tabId) => orNull(tabs.get(tabId)),
    // Tabs of normal windows, by window and then position.
    async listTabs() {
      const all = await tabs.query({ windowType: 'normal' });
      return all.sort((a, b) => a.windowId - b.windowId || a.index - b.index);
    },
    createTab: (properties) => tabs.create(properties),
    updateTab: (tabId, properties) => tabs.update(tabId, properties),
    removeTab: (tabId) => tabs.remove(tabId),
    moveTabs: (tabIds, index) => tabs.move(tabIds, { index }),
    // A window of its own, for when no normal window is open; resolves to its first tab.
    async createWindowWith(url, focused) {
      const window = await windows.create({ url, focused });
      return window.tabs?.[0] ?? (await tabs.query({ windowId: window.id }))[0];
    },
    focusWindow: (windowId) => windows.update(windowId, { focused: true }),
    async lastFocusedWindowId() {
      const window = await orNull(windows.getLastFocused({ windowTypes: ['normal'] }));
      return window?.id ?? null;
    },
    async activeTab() {
      const windowId = await this.lastFocusedWindowId();
      if (windowId === null) return null;
      const [tab] = await tabs.query({ active: true, windowId });
      return tab ?? null;
    },

    getGroup: (groupId) => (hasTabGroups ? orNull(tabGroups.get(groupId)) : Promise.resolve(null)),
    // Into an existing group, or into a new one in windowId; resolves to the group's id.
    groupTabs: (tabIds, { groupId, windowId }) =>
      tabs.group(groupId !== undefined ? { tabIds, groupId } : { tabIds, createProperties: { windowId } }),
    listGroups: () => (hasTabGroups ? tabGroups.query({}) : Promise.resolve([])),
    updateGroup: (groupId, properties) => tabGroups.update(groupId, properties),
    moveGroup: (groupId, index) => tabGroups.move(groupId, { index }),

    async loadState() {
      const stored = await storage.local.get(STATE_KEY);
      return stored[STATE_KEY] ?? null;
    },
    saveState: (state) => storage.local.set({ [STATE_KEY]: state }),
    // Session storage is emptied when the browser (or the extension) starts anew: its mark tells
    // whether the tab ids kept in local storage still mean the same tabs.
    async isSameSession() {
      if (!storage.session) return false;
      const stored = await storage.session.get(SESSION_KEY);
      return stored[SESSION_KEY] === true;
    },
    async markSession() {
      if (storage.session) await storage.session.set({ [SESSION_KEY]: true });
    },

    // Listeners must be added while the service worker's script first runs, or the browser does not
    // wake the worker for these events.
    listen(handlers) {
      tabs.onRemoved.addListener((tabId, removeInfo) =>
        handlers.tabRemoved(tabId, removeInfo?.isWindowClosing === true),
      );
      tabs.onUpdated.addListener((tabId, changeInfo) => handlers.tabUpdated(tabId, changeInfo));
      tabs.onMoved.addListener((tabId) => handlers.tabMoved(tabId));
      tabs.onAttached.addListener((tabId) => handlers.tabMoved(tabId));
      runtime.onMessage.addListener((request, sender, sendResponse) => {
        if (sender.id !== runtime.id) return false;
        handlers
          .popupRequest(request)
          .then(sendResponse, (error) => sendResponse({ ok: false, reason: 'failed', message: String(error) }));
        return true; // answered asynchronously
      });
      // Wake the worker when the browser starts and when the extension is installed, updated or
      // reloaded, so that it connects before the first tab event.
      runtime.onStartup?.addListener(() => {});
      runtime.onInstalled?.addListener(() => {});
    },
  };
}
