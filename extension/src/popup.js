// The toolbar popup: adds the current tab to a workspace the application has named.

import { GROUP_COLORS } from './browser.js';
import { popupView, resultText } from './popupview.js';

const api = globalThis.browser ?? globalThis.chrome;
const message = document.getElementById('message');
const list = document.getElementById('workspaces');

function ask(request) {
  return api.runtime.sendMessage(request).catch(() => null);
}

function choice(workspace) {
  const item = document.createElement('li');
  const button = document.createElement('button');
  const dot = document.createElement('span');
  dot.className = GROUP_COLORS.has(workspace.color) ? `dot ${workspace.color}` : 'dot';
  button.append(dot, workspace.name);
  button.addEventListener('click', async () => {
    list.replaceChildren();
    const result = await ask({ kind: 'add_current_tab', workspaceId: workspace.id });
    message.textContent = resultText(result, workspace.name);
  });
  item.append(button);
  return item;
}

const view = popupView(await ask({ kind: 'status' }));
message.textContent = view.message;
list.replaceChildren(...view.choices.map(choice));
list.querySelector('button')?.focus();
