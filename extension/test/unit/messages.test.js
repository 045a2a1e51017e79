import { test } from 'node:test';
import assert from 'node:assert/strict';

import { readCommand, reports } from '../../src/messages.js';
import { openableUrl } from '../../src/urls.js';

test('commands are read member by member', async (t) => {
  const fullPreview = {
    type: 'open_preview',
    url: 'https://a.example/',
    workspaceId: 2,
    itemId: 7,
    workspaceName: 'Work',
    groupColor: 'green',
  };
  const cases = [
    ['open_preview with every member', fullPreview, fullPreview],
    [
      'open_permanent without colour, name null',
      { type: 'open_permanent', url: 'a.example', workspaceId: 2, itemId: 7, workspaceName: null },
      { type: 'open_permanent', url: 'a.example', workspaceId: 2, itemId: 7, workspaceName: '', groupColor: undefined },
    ],
    ['focus_tab', { type: 'focus_tab', itemId: 3, extra: [1] }, { type: 'focus_tab', itemId: 3 }],
    [
      'navigate_tab',
      { type: 'navigate_tab', itemId: 3, url: 'b.example' },
      { type: 'navigate_tab', itemId: 3, url: 'b.example' },
    ],
    [
      'promote_tab',
      { type: 'promote_tab', itemId: 3, workspaceId: 1 },
      { type: 'promote_tab', itemId: 3, workspaceId: 1 },
    ],
    [
      'reorder_tab_groups',
      { type: 'reorder_tab_groups', workspaceIds: [3, 1, 2] },
      { type: 'reorder_tab_groups', workspaceIds: [3, 1, 2] },
    ],
    ['refresh_done', { type: 'refresh_done' }, { type: 'refresh_done' }],
    [
      'sync_tabs_done keeps good mappings and leaves out bad ones',
      {
        type: 'sync_tabs_done',
        mappings: [
          { itemId: 1, tabId: 10, workspaceId: 2, url: 'https://a.example/' },
          { itemId: '1', tabId: 11, workspaceId: 2, url: 'https://b.example/' },
          'not an object',
          { workspaceId: 2, groupId: 20, workspaceName: 'Work', groupColor: 'blue' },
          { workspaceId: 2, groupId: 1.5, workspaceName: 'Work' },
        ],
      },
      {
        type: 'sync_tabs_done',
        mappings: [
          { kind: 'tab', itemId: 1, tabId: 10, workspaceId: 2, url: 'https://a.example/' },
          { kind: 'group', workspaceId: 2, groupId: 20, workspaceName: 'Work', groupColor: 'blue' },
        ],
      },
    ],
    ['unknown type', { type: 'open_window', itemId: 1 }, null],
    ['type in other letter case', { type: 'Focus_Tab', itemId: 1 }, null],
    ['type not a text', { type: 5 }, null],
    ['no type', { itemId: 1 }, null],
    ['inherited name as type', { type: 'toString' }, null],
    ['itemId as text', { type: 'close_tab', itemId: '3' }, null],
    ['itemId with a fraction', { type: 'close_tab', itemId: 3.5 }, null],
    ['itemId beyond exact integers', { type: 'close_tab', itemId: 2 ** 60 }, null],
    ['itemId missing', { type: 'close_tab' }, null],
    ['url not a text', { type: 'navigate_tab', itemId: 3, url: ['x'] }, null],
    ['workspaceIds holding a text', { type: 'reorder_tab_groups', workspaceIds: [1, '2'] }, null],
    ['mappings not an array', { type: 'sync_tabs_done', mappings: {} }, null],
    [
      'groupColor not a text',
      { ...{ type: 'open_preview', url: 'a', workspaceId: 1, itemId: 1, workspaceName: 'W' }, groupColor: 3 },
      null,
    ],
  ];
  for (const [name, message, expected] of cases) {
    await t.test(name, () => assert.deepEqual(readCommand(message), expected));
  }
});

test('reports carry their members in the order the application reads them', () => {
  const cases = [
    [reports.extensionConnected(), '{"type":"extension_connected"}'],
    [reports.requestRefresh(), '{"type":"request_refresh"}'],
    [reports.tabClosed(4), '{"type":"tab_closed","itemId":4}'],
    [reports.tabUpdated(4, null, 'T'), '{"type":"tab_updated","itemId":4,"url":null,"title":"T"}'],
    [reports.tabsReordered([7, 3]), '{"type":"tabs_reordered","itemIds":[7,3]}'],
    [
      reports.addCurrentTab('https://a.example/', 'A', null, 2),
      '{"type":"add_current_tab","url":"https://a.example/","title":"A","favIconUrl":null,"workspaceId":2}',
    ],
    [
      reports.pullTabsResponse([{ workspaceId: 2, url: 'https://a.example/', extra: 1 }]),
      '{"type":"pull_tabs_response","tabs":[{"url":"https://a.example/","workspaceId":2}]}',
    ],
    [
      reports.syncTabsResponse([
        { groupId: 9, tabs: [{ tabId: 5, url: 'https://a.example/' }], title: 'Work' },
        { title: 'No group', tabs: [] },
      ]),
      '{"type":"sync_tabs_response","groups":[{"title":"Work","tabs":[{"url":"https://a.example/","tabId":5}],"groupId":9},{"title":"No group","tabs":[]}]}',
    ],
  ];
  for (const [report, text] of cases) assert.equal(JSON.stringify(report), text);
});

test('only web addresses are opened', async (t) => {
  const cases = [
    ['https://a.example/page?q=1#x', 'https://a.example/page?q=1#x'],
    ['http://a.example', 'http://a.example/'],
    ['HTTPS://A.example/P', 'https://a.example/P'],
    ['a.example/page', 'https://a.example/page'],
    ['localhost:8080/x', 'https://localhost:8080/x'],
    ['  a.example  ', 'https://a.example/'],
    ['javascript:alert(1)', null],
    ['data:text/html,<p>x</p>', null],
    ['file:///etc/passwd', null],
    ['chrome://settings', null],
    ['ftp://a.example/', null],
    ['', null],
    ['   ', null],
  ];
  for (const [typed, opened] of cases) {
    await t.test(typed || '(empty)', () => assert.equal(openableUrl(typed), opened));
  }
});
