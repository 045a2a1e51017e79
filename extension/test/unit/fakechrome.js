// A small in-memory browser behind a chrome.*-shaped API: windows with ordered tabs, tab groups kept
// together, pages that load at once (or when told to), storage, and the events the extension listens
// to. User actions (closing, navigating, dragging) are methods of the fake itself.

class FakeEvent {
  constructor() {
    this.listeners = [];
  }
  addListener(listener) {
    this.listeners.push(listener);
  }
  dispatch(...args) {
    return this.listeners.map((listener) => listener(...args));
  }
}

class FakeStorageArea {
  constructor(data = new Map()) {
    this.data = data;
  }
  async get(key) {
    // Stored as JSON, as the browser does: nothing the extension keeps may depend on object identity.
    return this.data.has(key) ? { [key]: JSON.parse(this.data.get(key)) } : {};
  }
  async set(items) {
    for (const [key, value] of Object.entries(items)) this.data.set(key, JSON.stringify(value));
  }
}

const copy = (value) => (value === undefined ? undefined : structuredClone(value));

export class FakeChrome {
  // local: the extension's local storage, kept across a browser restart.
  constructor({ local = new Map(), firstId = 1, tabGroups = true } = {}) {
    this.nextId = firstId;
    this.windows = new Map(); // id -> { id, tabIds: [] }
    this.tabs = new Map(); // id -> tab without index
    this.groups = new Map(); // id -> { id, windowId, title, color }
    this.lastFocusedWindowId = null;
    this.holdLoading = false;
    this.titles = new Map(); // url -> page title
    this.local = new FakeStorageArea(local);
    this.session = new FakeStorageArea();
    this.onRemoved = new FakeEvent();
    this.onUpdated = new FakeEvent();
    this.onMoved = new FakeEvent();
    this.onAttached = new FakeEvent();
    this.onMessage = new FakeEvent();
    this.onStartup = new FakeEvent();
    this.api = this.makeApi(tabGroups);
  }

  // --- the browser's state, for assertions ----------------------------------------------------------

  tab(id) {
    const tab = this.tabs.get(id);
    if (!tab) return undefined;
    return { ...tab, index: this.windows.get(tab.windowId).tabIds.indexOf(id) };
  }

  allTabs() {
    return [...this.windows.values()].flatMap((window) => window.tabIds.map((id) => this.tab(id)));
  }

  tabsInGroup(groupId) {
    return this.allTabs().filter((tab) => tab.groupId === groupId);
  }

  // --- user actions -----------------------------------------------------------------------------------

  openWindow() {
    const window = { id: this.nextId++, tabIds: [] };
    this.windows.set(window.id, window);
    this.lastFocusedWindowId = window.id;
    return window.id;
  }

  userOpenTab(url, { windowId = this.lastFocusedWindowId, active = true } = {}) {
    return this.createTab({ url, windowId, active }).id;
  }

  userCloseTab(tabId) {
    this.removeTab(tabId);
  }

  // Its tabs go with it, each removal marked as such.
  userCloseWindow(windowId) {
    for (const tabId of [...this.windows.get(windowId).tabIds]) this.removeTab(tabId, true);
    this.windows.delete(windowId);
    if (this.lastFocusedWindowId === windowId) this.lastFocusedWindowId = [...this.windows.keys()].at(-1) ?? null;
  }

  userNavigate(tabId, url) {
    this.navigate(tabId, url);
  }

  userMoveTab(tabId, index) {
    this.moveTab(tabId, index);
  }

  // The browser ends the extension's service worker: its listeners go with it.
  endWorker() {
    for (const event of [
      this.onRemoved,
      this.onUpdated,
      this.onMoved,
      this.onAttached,
      this.onMessage,
      this.onStartup,
    ]) {
      event.listeners = [];
    }
  }

  finishLoading(tabId) {
    const tab = this.tabs.get(tabId);
    tab.title = this.titles.get(tab.url) ?? `Page at ${tab.url}`;
    tab.status = 'complete';
    this.onUpdated.dispatch(tabId, { title: tab.title }, copy(this.tab(tabId)));
    this.onUpdated.dispatch(tabId, { status: 'complete' }, copy(this.tab(tabId)));
  }

  // A browser started again from the same profile: the extension's local storage stays, session
  // storage is empty, and the restored tabs (all, or those keep() accepts) get new ids, as do groups.
  restart({ keep = () => true } = {}) {
    const next = new FakeChrome({ local: this.local.data, firstId: this.nextId + 1000 });
    next.titles = this.titles;
    const groupIds = new Map();
    for (const window of this.windows.values()) {
      const windowId = next.openWindow();
      for (const id of window.tabIds) {
        const old = this.tabs.get(id);
        if (!keep(old)) continue;
        const tab = next.createTab({ url: old.url, windowId, active: old.active });
        if (old.groupId === -1) continue;
        if (!groupIds.has(old.groupId)) {
          const group = this.groups.get(old.groupId);
          groupIds.set(old.groupId, next.groupInto([tab.id], undefined, windowId));
          Object.assign(next.groups.get(groupIds.get(old.groupId)), { title: group.title, color: group.color });
        } else {
          next.groupInto([tab.id], groupIds.get(old.groupId), windowId);
        }
      }
    }
    return next;
  }

  // --- the browser's workings ---------------------------------------------------------------------

  createTab({ url = 'about:blank', windowId, active = true, index }) {
    const window = this.windows.get(windowId);
    if (!window) throw new Error(`No window with id: ${windowId}.`);
    const tab = { id: this.nextId++, windowId, url: '', title: '', status: 'loading', active: false, groupId: -1 };
    this.tabs.set(tab.id, tab);
    const at = index === undefined || index < 0 || index > window.tabIds.length ? window.tabIds.length : index;
    window.tabIds.splice(at, 0, tab.id);
    if (active) this.activate(tab.id);
    this.navigate(tab.id, url);
    return this.tab(tab.id);
  }

  activate(tabId) {
    const tab = this.tabs.get(tabId);
    for (const id of this.windows.get(tab.windowId).tabIds) this.tabs.get(id).active = id === tabId;
  }

  navigate(tabId, url) {
    const tab = this.tabs.get(tabId);
    tab.url = url;
    tab.status = 'loading';
    this.onUpdated.dispatch(tabId, { status: 'loading', url }, copy(this.tab(tabId)));
    if (!this.holdLoading) this.finishLoading(tabId);
  }

  removeTab(tabId, isWindowClosing = false) {
    const tab = this.tabs.get(tabId);
    if (!tab) throw new Error(`No tab with id: ${tabId}.`);
    const window = this.windows.get(tab.windowId);
    window.tabIds.splice(window.tabIds.indexOf(tabId), 1);
    this.tabs.delete(tabId);
    if (tab.groupId !== -1 && this.tabsInGroup(tab.groupId).length === 0) this.groups.delete(tab.groupId);
    this.onRemoved.dispatch(tabId, { windowId: tab.windowId, isWindowClosing });
  }

  moveTab(tabId, index) {
    const tab = this.tabs.get(tabId);
    const ids = this.windows.get(tab.windowId).tabIds;
    const from = ids.indexOf(tabId);
    ids.splice(from, 1);
    const to = index < 0 || index > ids.length ? ids.length : index;
    ids.splice(to, 0, tabId);
    if (from !== to) this.onMoved.dispatch(tabId, { windowId: tab.windowId, fromIndex: from, toIndex: to });
  }

  // Groups stay together: a tab joining a group moves to just after the group's last tab.
  groupInto(tabIds, groupId, windowId) {
    if (groupId === undefined) {
      groupId = this.nextId++;
      this.groups.set(groupId, { id: groupId, windowId, title: '', color: 'grey', collapsed: false });
    }
    const group = this.groups.get(groupId);
    if (!group) throw new Error(`No group with id: ${groupId}.`);
    for (const tabId of tabIds) {
      const tab = this.tabs.get(tabId);
      const members = this.tabsInGroup(groupId).filter((member) => member.id !== tabId);
      const oldGroup = tab.groupId;
      tab.groupId = groupId;
      if (members.length > 0) {
        const last = members[members.length - 1].index;
        const from = this.tab(tabId).index;
        this.moveTab(tabId, from < last ? last : last + 1);
      }
      if (oldGroup !== -1 && this.tabsInGroup(oldGroup).length === 0) this.groups.delete(oldGroup);
      this.onUpdated.dispatch(tabId, { groupId }, copy(this.tab(tabId)));
    }
    return groupId;
  }

  moveGroup(groupId, index) {
    for (const tab of this.tabsInGroup(groupId)) this.moveTab(tab.id, index);
  }

  makeApi(withGroups) {
    const need = (tabId) => {
      const tab = this.tab(tabId);
      if (!tab) throw new Error(`No tab with id: ${tabId}.`);
      return tab;
    };
    const api = {
      tabs: {
        get: async (tabId) => copy(need(tabId)),
        query: async (query = {}) =>
          copy(
            this.allTabs().filter(
              (tab) =>
                (query.windowId === undefined || tab.windowId === query.windowId) &&
                (query.active === undefined || tab.active === query.active),
            ),
          ),
        create: async ({ url, active = true, windowId = this.lastFocusedWindowId, index }) =>
          copy(this.createTab({ url, windowId, active, index })),
        update: async (tabId, { url, active }) => {
          need(tabId);
          if (active) this.activate(tabId);
          if (url !== undefined) this.navigate(tabId, url);
          return copy(this.tab(tabId));
        },
        remove: async (tabId) => this.removeTab(tabId),
        move: async (tabIds, { index }) => {
          for (const tabId of [].concat(tabIds)) this.moveTab(need(tabId).id, index);
        },
        onRemoved: this.onRemoved,
        onUpdated: this.onUpdated,
        onMoved: this.onMoved,
        onAttached: this.onAttached,
      },
      windows: {
        create: async ({ url }) => {
          const windowId = this.openWindow();
          this.createTab({ url, windowId });
          return { id: windowId, tabs: copy(this.allTabs().filter((tab) => tab.windowId === windowId)) };
        },
        update: async (windowId) => {
          this.lastFocusedWindowId = windowId;
          return { id: windowId };
        },
        getLastFocused: async () => {
          if (!this.windows.has(this.lastFocusedWindowId)) throw new Error('No last-focused window');
          return { id: this.lastFocusedWindowId };
        },
      },
      storage: { local: this.local, session: this.session },
      runtime: { id: 'kelvra-test', onMessage: this.onMessage, onStartup: this.onStartup },
    };
    if (withGroups) {
      api.tabs.group = async ({ tabIds, groupId, createProperties }) => {
        const ids = [].concat(tabIds);
        return this.groupInto(ids, groupId, createProperties?.windowId ?? need(ids[0]).windowId);
      };
      api.tabGroups = {
        get: async (groupId) => {
          if (!this.groups.has(groupId)) throw new Error(`No group with id: ${groupId}.`);
          return copy(this.groups.get(groupId));
        },
        query: async () => copy([...this.groups.values()]),
        update: async (groupId, properties) => Object.assign(this.groups.get(groupId), properties),
        move: async (groupId, { index }) => this.moveGroup(groupId, index),
      };
    }
    return api;
  }

  // The popup asking the background, as chrome.runtime.sendMessage would.
  askBackground(request, sender = { id: 'kelvra-test' }) {
    return new Promise((resolve) => {
      const answers = this.onMessage.dispatch(request, sender, resolve);
      if (!answers.includes(true)) resolve(undefined);
    });
  }
}
