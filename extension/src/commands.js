// What the extension does for each command of the application. A command about an item without a
// tab here, or with an address that is not a web address, changes nothing.

import { reports } from './messages.js';
import { PERMANENT, PREVIEW } from './tabmap.js';
import { NO_GROUP, GROUP_COLORS } from './browser.js';
import { openableUrl, isWebUrl } from './urls.js';

// The item's tab, or nothing; an item whose tab has gone is let go.
async function tabOf(companion, itemId) {
  const entry = companion.map.item(itemId);
  if (!entry) return null;
  const tab = await companion.browser.getTab(entry.tabId);
  if (!tab) companion.map.forgetItem(itemId);
  return tab;
}

function noteWorkspace(companion, workspaceId, name, color) {
  const workspace = companion.map.workspace(workspaceId);
  // "" means the application did not know the name at that moment.
  if (name) workspace.name = name;
  if (color !== undefined) workspace.color = color;
  return workspace;
}

async function show(companion, tab) {
  await companion.browser.updateTab(tab.id, { active: true });
  await companion.browser.focusWindow(tab.windowId);
}

// A new tab for the workspace: beside its other tabs when the browser has no tab groups.
async function createTab(companion, url, workspaceId, active) {
  const { browser, map } = companion;
  const workspace = map.workspace(workspaceId);
  const group = workspace.groupId !== null ? await browser.getGroup(workspace.groupId) : null;
  const windowId = group ? group.windowId : await browser.lastFocusedWindowId();
  if (windowId === null) return browser.createWindowWith(url, active);
  const properties = { url, active, windowId };
  if (!browser.hasTabGroups) {
    const siblings = (await browser.listTabs()).filter(
      (tab) => tab.windowId === windowId && map.item(map.itemOfTab(tab.id))?.workspaceId === workspaceId,
    );
    if (siblings.length > 0) properties.index = siblings[siblings.length - 1].index + 1;
  }
  return browser.createTab(properties);
}

// Puts the tab into its workspace's group (one per window), titled and coloured as the application says.
async function placeInGroup(companion, tab, workspaceId) {
  const { browser, map } = companion;
  if (!browser.hasTabGroups) return;
  const workspace = map.workspace(workspaceId);
  let group = workspace.groupId !== null ? await browser.getGroup(workspace.groupId) : null;
  if (group && group.windowId !== tab.windowId) group = null;
  if (!group) {
    const groupId = await browser.groupTabs([tab.id], { windowId: tab.windowId });
    workspace.groupId = groupId;
    group = { id: groupId, title: '', color: null };
  } else if (tab.groupId !== group.id) {
    await browser.groupTabs([tab.id], { groupId: group.id });
  }
  await styleGroup(companion, group, workspace);
}

async function styleGroup(companion, group, workspace) {
  const properties = {};
  if (workspace.name && group.title !== workspace.name) properties.title = workspace.name;
  if (GROUP_COLORS.has(workspace.color) && group.color !== workspace.color) properties.color = workspace.color;
  if (Object.keys(properties).length > 0) await companion.browser.updateGroup(group.id, properties);
}

async function open(companion, command, mode) {
  const { browser, map } = companion;
  const { itemId, workspaceId } = command;
  const url = openableUrl(command.url);
  noteWorkspace(companion, workspaceId, command.workspaceName, command.groupColor);
  map.currentWorkspaceId = workspaceId;
  companion.confirm(itemId);
  // Tabs re-sent during a refresh are opened in the background.
  const active = companion.refresh === null;

  let tab = await tabOf(companion, itemId);
  let entry = map.item(itemId);
  const previewItem = map.previewOf(workspaceId);
  if (mode === PREVIEW && previewItem !== undefined && previewItem !== itemId) {
    // One preview tab per workspace: the next preview takes over its tab.
    const previewTab = await tabOf(companion, previewItem);
    map.forgetItem(previewItem);
    if (!tab && previewTab && url) {
      companion.tabReports.cancelUpdate(previewTab.id);
      tab = (await browser.updateTab(previewTab.id, { url })) ?? previewTab;
      entry = { url, title: null, seenUrl: url };
    }
  }
  if (!tab) {
    if (!url) {
      companion.log.warn(`Not opening "${command.url}": not a web address`);
      return;
    }
    tab = await createTab(companion, url, workspaceId, active);
    entry = { url, title: null, seenUrl: url };
  }
  map.setItem(itemId, { ...entry, tabId: tab.id, workspaceId, mode });
  await placeInGroup(companion, tab, workspaceId);
  if (active) await show(companion, tab);
  await companion.save();
}

async function focusTab(companion, { itemId }) {
  companion.confirm(itemId);
  const tab = await tabOf(companion, itemId);
  if (!tab) return;
  companion.map.currentWorkspaceId = companion.map.item(itemId).workspaceId;
  await show(companion, tab);
  await companion.save();
}

async function closeTab(companion, { itemId }) {
  const entry = companion.map.item(itemId);
  if (!entry) return;
  // Let go first: the application, which closed it, is not told of the closing.
  companion.map.forgetItem(itemId);
  companion.tabReports.cancelUpdate(entry.tabId);
  await companion.save();
  try {
    await companion.browser.removeTab(entry.tabId);
  } catch {
    // Already closed.
  }
}

async function navigateTab(companion, { itemId, url: typed }) {
  companion.confirm(itemId);
  const url = openableUrl(typed);
  const tab = await tabOf(companion, itemId);
  if (!tab || !url) return;
  companion.tabReports.cancelUpdate(tab.id);
  await companion.browser.updateTab(tab.id, { url });
  Object.assign(companion.map.item(itemId), { url, title: null });
  await companion.save();
}

async function promoteTab(companion, { itemId }) {
  companion.confirm(itemId);
  const entry = companion.map.item(itemId);
  if (!entry || entry.mode === PERMANENT) return;
  entry.mode = PERMANENT;
  await companion.save();
}

async function reorderTabGroups(companion, { workspaceIds }) {
  const { browser, map } = companion;
  map.orderWorkspaces(workspaceIds);
  // Each moved to the end of its window in turn leaves them in the given order.
  for (const workspaceId of workspaceIds) {
    const workspace = map.workspaces.get(workspaceId);
    if (!workspace) continue;
    if (browser.hasTabGroups) {
      const group = workspace.groupId !== null ? await browser.getGroup(workspace.groupId) : null;
      if (group) await browser.moveGroup(group.id, -1);
      continue;
    }
    const tabs = (await browser.listTabs()).filter(
      (tab) => map.item(map.itemOfTab(tab.id))?.workspaceId === workspaceId,
    );
    for (const tab of tabs) await browser.moveTabs([tab.id], -1);
  }
  await companion.save();
}

async function pullTabs(companion) {
  const { browser, map } = companion;
  const tabs = [];
  for (const tab of await browser.listTabs()) {
    if (!isWebUrl(tab.url)) continue;
    // The application adopts a tab into its item's own workspace; it asks for one all the same.
    const workspaceId =
      map.workspaceOfGroup(tab.groupId) ?? map.item(map.itemOfTab(tab.id))?.workspaceId ?? map.currentWorkspaceId;
    if (workspaceId === null || workspaceId === undefined) continue;
    tabs.push({ url: tab.url, workspaceId });
  }
  companion.send(reports.pullTabsResponse(tabs));
}

// The browser's tab groups in the order they stand, each with its tabs; without tab groups, the
// workspaces' tabs as the extension keeps them.
async function syncTabs(companion) {
  const { browser, map } = companion;
  const tabs = await browser.listTabs();
  const groups = [];
  if (browser.hasTabGroups) {
    const titles = new Map((await browser.listGroups()).map((group) => [group.id, group.title ?? '']));
    const byId = new Map();
    for (const tab of tabs) {
      if (tab.groupId === undefined || tab.groupId === NO_GROUP || !titles.has(tab.groupId)) continue;
      if (!byId.has(tab.groupId)) {
        const group = { title: titles.get(tab.groupId), tabs: [], groupId: tab.groupId };
        byId.set(tab.groupId, group);
        groups.push(group);
      }
      byId.get(tab.groupId).tabs.push({ url: tab.url ?? '', tabId: tab.id });
    }
  } else {
    for (const [workspaceId, workspace] of map.workspaces) {
      if (!workspace.name) continue;
      const own = tabs.filter((tab) => map.item(map.itemOfTab(tab.id))?.workspaceId === workspaceId);
      groups.push({ title: workspace.name, tabs: own.map((tab) => ({ url: tab.url ?? '', tabId: tab.id })) });
    }
  }
  companion.send(reports.syncTabsResponse(groups));
}

// The application's answer to "sync_tabs_response": these tabs now show these items, and these
// groups are these workspaces.
async function syncTabsDone(companion, { mappings }) {
  const { browser, map } = companion;
  for (const mapping of mappings) {
    if (mapping.kind === 'tab') {
      const tab = await browser.getTab(mapping.tabId);
      if (!tab) continue;
      const previous = map.item(mapping.itemId);
      const mode = previous?.tabId === tab.id ? previous.mode : PERMANENT;
      // The tab may show a deeper page than the item: only later changes are the item's.
      map.setItem(mapping.itemId, {
        tabId: tab.id,
        workspaceId: mapping.workspaceId,
        mode,
        url: tab.url,
        title: tab.title ?? null,
        seenUrl: tab.url,
      });
      companion.confirm(mapping.itemId);
      continue;
    }
    const workspace = noteWorkspace(companion, mapping.workspaceId, mapping.workspaceName, mapping.groupColor);
    const group = await browser.getGroup(mapping.groupId);
    if (!group) continue;
    workspace.groupId = group.id;
    await styleGroup(companion, group, workspace);
  }
  await companion.save();
}

// Tabs the application did not re-send are no longer open there; the tabs stay, untied.
async function refreshDone(companion) {
  if (companion.refresh === null) return;
  for (const itemId of companion.refresh) companion.map.forgetItem(itemId);
  companion.endRefresh();
  await companion.save();
}

export const commandHandlers = {
  open_preview: (companion, command) => open(companion, command, PREVIEW),
  open_permanent: (companion, command) => open(companion, command, PERMANENT),
  focus_tab: focusTab,
  close_tab: closeTab,
  navigate_tab: navigateTab,
  promote_tab: promoteTab,
  reorder_tab_groups: reorderTabGroups,
  refresh_all_tabs: async (companion) => companion.requestRefresh(),
  pull_tabs: pullTabs,
  sync_tabs: syncTabs,
  refresh_done: refreshDone,
  sync_tabs_done: syncTabsDone,
};
