// What the popup shows for the extension's state, apart from the page itself so that it can be
// checked without one.

export const texts = {
  notRunning: 'Kelvra Workspaces is not running. Start it to add this tab to a workspace.',
  noWorkspaces: 'No workspaces known yet. Open an item in Kelvra Workspaces, then try again.',
  choose: 'Add this tab to:',
  added: (title, workspace) => `Added "${title}" to ${workspace}.`,
  noPage: 'This tab shows no web page that could be added.',
  failed: 'The tab could not be added. Is Kelvra Workspaces still running?',
};

// status: the background's answer to { kind: 'status' }. The workspace the application last used
// comes first.
export function popupView(status) {
  if (!status?.connected) return { message: texts.notRunning, choices: [] };
  const workspaces = status.workspaces ?? [];
  if (workspaces.length === 0) return { message: texts.noWorkspaces, choices: [] };
  const current = workspaces.filter((workspace) => workspace.id === status.currentWorkspaceId);
  const others = workspaces.filter((workspace) => workspace.id !== status.currentWorkspaceId);
  return { message: texts.choose, choices: [...current, ...others] };
}

// The line shown after a choice, from the background's answer to { kind: 'add_current_tab' }.
export function resultText(result, workspaceName) {
  if (result?.ok) return texts.added(result.title, workspaceName);
  if (result?.reason === 'not-connected') return texts.notRunning;
  if (result?.reason === 'no-page') return texts.noPage;
  return texts.failed;
}
