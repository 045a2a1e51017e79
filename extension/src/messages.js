// The messages exchanged with Kelvra Workspaces: one JSON object per text frame, named by "type".
// Commands from the application are checked member by member before anything acts on them; the
// reports are built here so that their members always come in the same order.

// A member that is absent or null is missing; a member of another JSON type than expected makes the
// whole command invalid, which is then ignored.
class InvalidMessage extends Error {}

function present(message, key) {
  const value = message[key];
  return value === undefined || value === null ? undefined : value;
}

function integer(message, key, required = true) {
  const value = present(message, key);
  if (value === undefined) {
    if (required) throw new InvalidMessage(`missing "${key}"`);
    return undefined;
  }
  // Ids are database ids; one that a double cannot hold exactly would name the wrong record.
  if (!Number.isSafeInteger(value)) throw new InvalidMessage(`"${key}" is not an integer`);
  return value;
}

function text(message, key, required = true) {
  const value = present(message, key);
  if (value === undefined) {
    if (required) throw new InvalidMessage(`missing "${key}"`);
    return undefined;
  }
  if (typeof value !== 'string') throw new InvalidMessage(`"${key}" is not a text`);
  return value;
}

function integerList(message, key) {
  const value = present(message, key);
  if (!Array.isArray(value)) throw new InvalidMessage(`"${key}" is not an array`);
  for (const element of value) {
    if (!Number.isSafeInteger(element)) throw new InvalidMessage(`"${key}" holds a non-integer`);
  }
  return value;
}

export function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function opening(message) {
  return {
    url: text(message, 'url'),
    workspaceId: integer(message, 'workspaceId'),
    itemId: integer(message, 'itemId'),
    workspaceName: text(message, 'workspaceName', false) ?? '',
    groupColor: text(message, 'groupColor', false),
  };
}

// One element of "mappings": a tab mapping carries "tabId", a group mapping "groupId". A bad element
// is left out on its own; the others still count.
function mapping(element) {
  if (!isPlainObject(element)) return null;
  try {
    if (present(element, 'tabId') !== undefined) {
      return {
        kind: 'tab',
        itemId: integer(element, 'itemId'),
        tabId: integer(element, 'tabId'),
        workspaceId: integer(element, 'workspaceId'),
        url: text(element, 'url'),
      };
    }
    return {
      kind: 'group',
      workspaceId: integer(element, 'workspaceId'),
      groupId: integer(element, 'groupId'),
      workspaceName: text(element, 'workspaceName'),
      groupColor: text(element, 'groupColor', false),
    };
  } catch (error) {
    if (error instanceof InvalidMessage) return null;
    throw error;
  }
}

const commandReaders = {
  open_preview: opening,
  open_permanent: opening,
  focus_tab: (m) => ({ itemId: integer(m, 'itemId') }),
  close_tab: (m) => ({ itemId: integer(m, 'itemId') }),
  navigate_tab: (m) => ({ itemId: integer(m, 'itemId'), url: text(m, 'url') }),
  promote_tab: (m) => ({ itemId: integer(m, 'itemId'), workspaceId: integer(m, 'workspaceId') }),
  reorder_tab_groups: (m) => ({ workspaceIds: integerList(m, 'workspaceIds') }),
  refresh_all_tabs: () => ({}),
  pull_tabs: () => ({}),
  sync_tabs: () => ({}),
  refresh_done: () => ({}),
  sync_tabs_done: (m) => {
    const mappings = present(m, 'mappings');
    if (!Array.isArray(mappings)) throw new InvalidMessage('"mappings" is not an array');
    return { mappings: mappings.map(mapping).filter((element) => element !== null) };
  },
};

// The command a message from the application carries, as { type, ...members }, or null when the
// message is not a command this extension knows or does not have the members it needs.
export function readCommand(message) {
  if (!isPlainObject(message) || typeof message.type !== 'string') return null;
  if (!Object.hasOwn(commandReaders, message.type)) return null;
  try {
    return { type: message.type, ...commandReaders[message.type](message) };
  } catch (error) {
    if (error instanceof InvalidMessage) return null;
    throw error;
  }
}

// Reports to the application. Member order is part of the format.
export const reports = {
  extensionConnected: () => ({ type: 'extension_connected' }),
  requestRefresh: () => ({ type: 'request_refresh' }),
  tabClosed: (itemId) => ({ type: 'tab_closed', itemId }),
  // url and title are null when they did not change.
  tabUpdated: (itemId, url, title) => ({ type: 'tab_updated', itemId, url, title }),
  tabsReordered: (itemIds) => ({ type: 'tabs_reordered', itemIds }),
  addCurrentTab: (url, title, favIconUrl, workspaceId) => ({
    type: 'add_current_tab',
    url,
    title,
    favIconUrl,
    workspaceId,
  }),
  // tabs: [{ url, workspaceId }]
  pullTabsResponse: (tabs) => ({
    type: 'pull_tabs_response',
    tabs: tabs.map(({ url, workspaceId }) => ({ url, workspaceId })),
  }),
  // groups: [{ title, tabs: [{ url, tabId }], groupId (left out when there is none) }]
  syncTabsResponse: (groups) => ({
    type: 'sync_tabs_response',
    groups: groups.map(({ title, tabs, groupId }) => {
      const group = { title, tabs: tabs.map(({ url, tabId }) => ({ url, tabId })) };
      if (groupId !== undefined) group.groupId = groupId;
      return group;
    }),
  }),
};
