// The real application, the dev flavour of Kelvra Workspaces, for the extension's end-to-end tests.
// It runs in a throw-away home folder on a private X display (Xvfb) and a private D-Bus session, with
// its store seeded before it starts. Tests drive it as a user would: clicks and keys (xdotool) on
// the controls and rows its accessibility tree shows (AT-SPI, as a screen reader reads it). They read
// its side back from its database, opened read-only.

import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { until as pollUntil } from './chromium.js';

const run = promisify(execFile);

const REPOSITORY = fileURLToPath(new URL('../../..', import.meta.url));
export const PROGRAM = process.env.KELVRA_APP ?? path.join(REPOSITORY, 'build/src/app/kelvra-workspaces-dev');
const A11Y = fileURLToPath(new URL('./a11y.py', import.meta.url));
// The extension knows one address; the application runs on it (a test run has the machine alone).
const PORT = 9876;

// Each look at the application's side asks it over AT-SPI or reads its database: poll less often.
export const until = (check, what, timeoutMs = 20000) => pollUntil(check, what, timeoutMs, 100);

const sqlText = (text) => `'${String(text).replaceAll("'", "''")}'`;

function requireTool(command, packageName) {
  const found = (process.env.PATH ?? '')
    .split(':')
    .some((folder) => folder && fs.existsSync(path.join(folder, command)));
  if (!found) throw new Error(`${command} is not installed (scripts/setup-deps installs ${packageName})`);
}

// Started in a process group of its own, so that what it starts in turn (the accessibility bus, the
// keyring) ends with it.
function startProcess(command, args, options) {
  const child = spawn(command, args, { detached: true, ...options });
  child.output = '';
  for (const stream of [child.stdout, child.stderr]) {
    stream?.on('data', (data) => {
      child.output = (child.output + data.toString()).slice(-8000);
    });
  }
  child.exited = new Promise((resolve) => child.once('exit', resolve));
  child.once('error', (error) => {
    child.output += `\n${error.message}`;
  });
  return child;
}

async function stopProcess(child) {
  if (!child?.pid || child.exitCode !== null || child.signalCode !== null) return;
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
    } catch {
      // already gone
    }
  };
  signal('SIGTERM');
  const kill = setTimeout(() => signal('SIGKILL'), 5000);
  await child.exited;
  clearTimeout(kill);
}

// The first line a process writes on the given stream.
function firstLine(stream, what, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), timeoutMs);
    stream.on('data', (data) => {
      text += data.toString();
      const end = text.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, end).trim());
      }
    });
  });
}

export class RealApplication {
  // workspaces: [{ id, name }] in sort order; items: [{ id, workspaceId, title, url }].
  constructor({ workspaces, items }) {
    this.workspaces = workspaces;
    this.items = items;
  }

  get database() {
    return path.join(this.home, '.config/kelvra-workspaces/kelvra.db');
  }

  async start() {
    if (!fs.existsSync(PROGRAM)) {
      throw new Error(`The application is not built at ${PROGRAM} (scripts/build builds it; KELVRA_APP names another)`);
    }
    requireTool('Xvfb', 'xvfb');
    requireTool('dbus-daemon', 'dbus');
    requireTool('xdotool', 'xdotool');
    requireTool('sqlite3', 'sqlite3');
    if (!fs.existsSync('/usr/bin/python3')) throw new Error('Python 3 is not installed (needed for AT-SPI)');
    // The application does not say when it cannot listen: find out before it starts.
    await new Promise((resolve, reject) => {
      const probe = net.createServer();
      probe.once('error', (error) =>
        reject(new Error(`Cannot listen on 127.0.0.1:${PORT} (is Kelvra Workspaces running?): ${error.message}`)),
      );
      probe.listen(PORT, '127.0.0.1', () => probe.close(resolve));
    });

    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-home-'));
    const runtime = path.join(this.home, 'runtime');
    fs.mkdirSync(runtime, { mode: 0o700 });

    this.xvfb = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    const display = await firstLine(this.xvfb.stdio[3], 'Xvfb');
    this.bus = startProcess('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const busAddress = await firstLine(this.bus.stdout, 'The D-Bus session');
    this.env = {
      ...process.env,
      HOME: this.home,
      XDG_RUNTIME_DIR: runtime,
      DISPLAY: `:${display}`,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      QT_QPA_PLATFORM: 'xcb',
      // Qt publishes its accessibility tree only while an assistive technology asks for it.
      QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1',
      KELVRA_BRIDGE_PORT: String(PORT),
    };

    // A first start creates the store at the schema of this build; the seed goes in while it is closed.
    await this.launch();
    await this.find('Extension disconnected', 60000);
    await until(
      async () => (await this.query("SELECT count(*) AS n FROM sqlite_master WHERE name = 'open_states'"))[0]?.n === 1,
      'the store to be created',
    );
    await this.quit();
    await this.seed();
    await this.launch();
    await this.find('Extension disconnected', 60000);
  }

  async seed() {
    const statements = [
      ...this.workspaces.map(
        ({ id, name }, position) =>
          `INSERT INTO workspaces (id, name, sort_order) VALUES (${id}, ${sqlText(name)}, ${(position + 1) * 1000});`,
      ),
      ...this.items.map(
        ({ id, workspaceId, title, url }, position) =>
          `INSERT INTO items (id, workspace_id, title, url, sort_order) VALUES (${id}, ${workspaceId}, ` +
          `${sqlText(title)}, ${sqlText(url)}, ${(position + 1) * 1000});`,
      ),
    ];
    await run('sqlite3', [this.database, statements.join('\n')]);
    // Every workspace expanded in the tree, so that its items are rows on screen.
    const settingsFile = path.join(this.home, '.config/kelvra-workspaces/settings.json');
    const settings = fs.existsSync(settingsFile) ? JSON.parse(fs.readFileSync(settingsFile, 'utf8')) : {};
    settings.expandedKeys = this.workspaces.map(({ id }) => `workspace_${id}`);
    fs.writeFileSync(settingsFile, JSON.stringify(settings));
  }

  async launch() {
    this.app = startProcess(PROGRAM, [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.app.exited.then((code) => {
      if (!this.quitting) this.failure = `The application ended (${code}):\n${this.app.output}`;
    });
    this.a11y = startProcess('/usr/bin/python3', [A11Y, String(this.app.pid)], {
      env: this.env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.a11yLines = readline.createInterface({ input: this.a11y.stdout })[Symbol.asyncIterator]();
  }

  async quit() {
    this.quitting = true;
    this.a11y?.stdin.end();
    await stopProcess(this.a11y);
    await stopProcess(this.app);
    this.quitting = false;
  }

  async stop() {
    await this.quit();
    await stopProcess(this.bus);
    await stopProcess(this.xvfb);
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }

  // --- reading the application's side -------------------------------------------------------------

  async query(sql) {
    if (!fs.existsSync(this.database)) return [];
    const { stdout } = await run('sqlite3', ['-readonly', '-json', '-cmd', '.timeout 5000', this.database, sql]);
    return stdout.trim() === '' ? [] : JSON.parse(stdout);
  }

  // The open tabs as the store has them, in the tab bar's order within each workspace.
  openTabs() {
    return this.query(
      'SELECT item_id AS itemId, workspace_id AS workspaceId, mode FROM open_states ' +
        'ORDER BY workspace_id, sort_order, id',
    );
  }

  async tabOf(itemId) {
    return (await this.openTabs()).find((tab) => tab.itemId === itemId);
  }

  async item(itemId) {
    const [item] = await this.query(`SELECT id, title, url FROM items WHERE id = ${Number(itemId)}`);
    return item;
  }

  // What the accessibility tree shows now: [{ role, name, selected, x, y, width, height }].
  async objects() {
    if (this.failure) throw new Error(this.failure);
    this.a11y.stdin.write('\n');
    const { value, done } = await this.a11yLines.next();
    if (done) throw new Error(`The AT-SPI reader ended:\n${this.a11y.output}`);
    const answer = JSON.parse(value);
    if (!Array.isArray(answer)) {
      this.lastA11yError = answer.error;
      return [];
    }
    return answer;
  }

  // The first object on screen with that name (and role, when given).
  find(name, timeoutMs = 20000, role = undefined) {
    return until(
      async () =>
        (await this.objects()).find(
          (object) => object.name === name && (!role || object.role === role) && object.width > 0,
        ),
      `"${name}"${role ? ` (${role})` : ''} in the application's window` +
        (this.lastA11yError ? ` (last AT-SPI error: ${this.lastA11yError})` : ''),
      timeoutMs,
    );
  }

  // The titles of the tab bar's tabs, in their order on screen.
  async tabBar() {
    return (await this.objects())
      .filter((object) => object.role === 'page tab')
      .sort((a, b) => a.y - b.y || a.x - b.x)
      .map((object) => object.name);
  }

  // --- what the user does in the application ------------------------------------------------------

  // Left of the middle: the hover buttons of a row and the close icon of a tab sit at its right end.
  async click(object, { button = 1, repeat = 1 } = {}) {
    const x = Math.round(object.x + object.width / 3);
    const y = Math.round(object.y + object.height / 2);
    await run('xdotool', ['mousemove', '--sync', String(x), String(y)], { env: this.env });
    await run('xdotool', ['click', '--repeat', String(repeat), '--delay', '40', String(button)], { env: this.env });
  }

  // Qt shows a tree row to AT-SPI as a table cell.
  async clickItem(title) {
    await this.click(await this.find(title, 20000, 'table cell'));
  }

  // Two clicks count as a double click when the application handles them within 150 ms of each other;
  // on a loaded machine the second can come late, and the user would double-click again. promoted()
  // tells when it has taken effect.
  async doubleClickTab(title, promoted) {
    for (let attempt = 1; ; ++attempt) {
      await this.click(await this.find(title, 20000, 'page tab'), { repeat: 2 });
      try {
        await until(promoted, `the double click on "${title}" to take effect`, 5000);
        return;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  }

  // The middle button closes a tab, as the close icon does.
  async closeTabInTabBar(title) {
    await this.click(await this.find(title, 20000, 'page tab'), { button: 2 });
  }

  // Types a new address into the URL field of the item shown in the editor.
  async editItemUrl(url) {
    await this.click(await this.find('URL', 20000, 'text'));
    await run('xdotool', ['key', '--clearmodifiers', 'ctrl+a'], { env: this.env });
    await run('xdotool', ['type', '--delay', '10', url], { env: this.env });
  }

  async syncTabsWithBrowser() {
    await this.click(await this.find('Sync tabs with browser'));
  }
}
