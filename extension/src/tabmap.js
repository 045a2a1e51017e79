// What the extension knows, kept in extension storage so that neither a restart of the service
// worker nor one of the browser loses it: which browser tab shows which item, the workspaces the
// application has named (for their tab groups and the popup), and the tabs the user closed while the
// application could not be told.

export const PREVIEW = 'preview';
export const PERMANENT = 'permanent';
const FORMAT = 1;

export class TabMap {
  constructor() {
    // itemId -> { tabId, workspaceId, mode, url, title, seenUrl }. url and title are what the
    // application last learnt about the item (reports are sent only when they change); seenUrl is the
    // tab's latest address, by which the tab is found again after the browser restarted.
    this.items = new Map();
    this.itemByTab = new Map();
    // workspaceId -> { name, color, groupId }, in the application's order of workspaces as far as known.
    this.workspaces = new Map();
    this.closedWhileAway = [];
    // The workspace the application last opened or focused a tab in.
    this.currentWorkspaceId = null;
  }

  static fromJSON(stored) {
    const map = new TabMap();
    if (!stored || stored.format !== FORMAT) return map;
    for (const [itemId, entry] of stored.items ?? []) map.setItem(itemId, entry);
    for (const [workspaceId, workspace] of stored.workspaces ?? []) map.workspaces.set(workspaceId, workspace);
    map.closedWhileAway = [...(stored.closedWhileAway ?? [])];
    map.currentWorkspaceId = stored.currentWorkspaceId ?? null;
    return map;
  }

  toJSON() {
    return {
      format: FORMAT,
      items: [...this.items],
      workspaces: [...this.workspaces],
      closedWhileAway: this.closedWhileAway,
      currentWorkspaceId: this.currentWorkspaceId,
    };
  }

  item(itemId) {
    return this.items.get(itemId);
  }

  itemOfTab(tabId) {
    return this.itemByTab.get(tabId);
  }

  // One tab per item and one item per tab: whatever the tab or the item was tied to before is let go.
  setItem(itemId, entry) {
    this.forgetItem(itemId);
    const previous = this.itemByTab.get(entry.tabId);
    if (previous !== undefined) this.forgetItem(previous);
    this.items.set(itemId, { ...entry });
    this.itemByTab.set(entry.tabId, itemId);
  }

  forgetItem(itemId) {
    const entry = this.items.get(itemId);
    if (!entry) return;
    this.items.delete(itemId);
    this.itemByTab.delete(entry.tabId);
  }

  previewOf(workspaceId) {
    for (const [itemId, entry] of this.items) {
      if (entry.workspaceId === workspaceId && entry.mode === PREVIEW) return itemId;
    }
    return undefined;
  }

  workspace(workspaceId) {
    let workspace = this.workspaces.get(workspaceId);
    if (!workspace) {
      workspace = { name: '', color: null, groupId: null };
      this.workspaces.set(workspaceId, workspace);
    }
    return workspace;
  }

  workspaceOfGroup(groupId) {
    for (const [workspaceId, workspace] of this.workspaces) {
      if (workspace.groupId === groupId) return workspaceId;
    }
    return undefined;
  }

  // Workspaces named in this order come first, in it; the others keep their order after them.
  orderWorkspaces(workspaceIds) {
    const ordered = new Map();
    for (const id of workspaceIds) {
      if (this.workspaces.has(id)) ordered.set(id, this.workspaces.get(id));
    }
    for (const [id, workspace] of this.workspaces) {
      if (!ordered.has(id)) ordered.set(id, workspace);
    }
    this.workspaces = ordered;
  }
}
