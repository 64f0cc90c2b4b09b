// WebKit for the browser tests: Debian's MiniBrowser (WebKitGTK) driven over W3C WebDriver by
// WebKitWebDriver, on an Xvfb display of its own. MiniBrowser's automation grants getUserMedia a
// mock microphone without asking, and keeps each session's storage apart, like a private window.
//
//   const webkit = await launchWebKit();
//   const s = await webkit.newSession({ userAgent });   // one MiniBrowser, its own storage
//   await s.goto(url); await s.execute('return document.title');
//   await s.close(); await webkit.close();
//
// Each session is a MiniBrowser and a WebKitWebDriver of its own (--target: the driver drives the
// browser we started, with the arguments we gave it). Ports and display come from the system:
// Xvfb picks its display (-displayfd), the driver takes port 0 and its port is read back from the
// socket table, the browser's automation port is one the kernel picked (see startBrowser).
// ORVANE_WEBDRIVER_LOG=<file> logs every command with its time.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { appendFileSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { sleep } from './wait.mjs';

export const MINIBROWSER = process.env.MINIBROWSER_PATH || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const WEBDRIVER = process.env.WEBKIT_WEBDRIVER_PATH || 'WebKitWebDriver';

export const IPHONE_UA = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';

// The last of a child's output (for error messages) and its end.
function watch(child) {
  const state = { output: '', exit: null };
  for (const stream of [child.stdout, child.stderr]) stream?.on('data', (d) => { state.output = (state.output + d).slice(-20000); });
  state.ended = new Promise((resolve) => child.on('exit', (code, signal) => { state.exit = code ?? signal; resolve(); }));
  return state;
}

async function stopChild(child, state) {
  if (state.exit !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await state.ended;
  clearTimeout(timer);
}

// The display number Xvfb writes to fd 3 once it accepts clients.
async function startXvfb(timeoutMs) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  const state = watch(child);
  let text = '';
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Xvfb chose no display within ${timeoutMs} ms:\n${state.output}`)), timeoutMs);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) { clearTimeout(timer); resolve(text.trim()); }
    });
    state.ended.then(() => { clearTimeout(timer); reject(new Error(`Xvfb ended (${state.exit}):\n${state.output}`)); });
  }).catch(async (err) => { await stopChild(child, state); throw err; });
  return { child, state, display: `:${display}` };
}

function socketInodes(pid) {
  const inodes = new Set();
  let fds = [];
  try { fds = readdirSync(`/proc/${pid}/fd`); } catch { return inodes; }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  return inodes;
}

// The TCP port a process listens on, from the sockets it holds; 0 while it listens on none.
function listeningPort(pid) {
  const inodes = socketInodes(pid);
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines = [];
    try { lines = readFileSync(table, 'utf8').split('\n').slice(1); } catch { continue; }
    for (const line of lines) {
      const f = line.trim().split(/\s+/);
      // local address, state 0A (LISTEN), inode
      if (f.length > 9 && f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].split(':').pop(), 16);
    }
  }
  return 0;
}

const kCommandMs = 90000;

// ORVANE_WEBDRIVER_LOG=<file>: every command, when it began and how long it took.
export function log(line) {
  if (process.env.ORVANE_WEBDRIVER_LOG) appendFileSync(process.env.ORVANE_WEBDRIVER_LOG, line + '\n');
}

class WebDriverError extends Error {
  constructor(what, value) {
    super(`${what}: ${value.error}: ${value.message}`);
    this.error = value.error;
  }
}

export class Session {
  constructor(base, id, end) {
    this.base = base;
    this.id = id;
    this.end = end;
  }

  async cmd(method, path, body) {
    const url = `${this.base}/session/${this.id}${path}`;
    const began = Date.now();
    // A command the browser never answers fails the test rather than holding it (and what its
    // finally would stop) for good; scripts have 60 s of their own.
    const res = await fetch(url, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(kCommandMs),
    }).catch((err) => {
      log(`${new Date(began).toISOString()} failed after ${Date.now() - began} ms ${method} ${path}: ${err.message}`);
      throw new Error(`${method} ${path}: ${err.message}`);
    });
    const reply = await res.json().catch(() => ({ value: { error: `HTTP ${res.status}`, message: 'no JSON' } }));
    log(`${new Date(began).toISOString()} ${Date.now() - began} ms ${method} ${path} ${JSON.stringify(body ?? '').slice(0, 100)}`);
    if (!res.ok || reply.value?.error) throw new WebDriverError(`${method} ${path}`, reply.value);
    return reply.value;
  }

  goto(url) { return this.cmd('POST', '/url', { url }); }
  execute(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }
  // The script ends by calling its last argument with the result.
  executeAsync(script, ...args) { return this.cmd('POST', '/execute/async', { script, args }); }

  async find(css) {
    const ref = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(ref)[0];
  }
  async click(css) { return this.cmd('POST', `/element/${await this.find(css)}/click`, {}); }
  // Into the frame `css` finds, or back to the page with null.
  async frame(css) {
    const id = css === null ? null : { 'element-6066-11e4-a52e-4f735466cecf': await this.find(css) };
    return this.cmd('POST', '/frame', { id });
  }
  // One pointer's moves, presses and pauses (viewport coordinates), then released.
  async pointer(pointerType, steps) {
    await this.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: `p-${pointerType}`, parameters: { pointerType }, actions: steps }],
    });
    await this.cmd('DELETE', '/actions');
  }

  // Ends the session, its driver and its browser.
  async close() {
    await this.cmd('DELETE', '').catch(() => {});
    await this.end();
  }
}

// A port the kernel handed out a moment ago (bound to port 0 and let go).
function pickedPort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Who listens on 127.0.0.1:port: 'mine' when process `pid` does, 'other' when another does, null.
function listenerOn(pid, port) {
  const inodes = socketInodes(pid);
  const hex = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  let lines = [];
  try { lines = readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1); } catch { return null; }
  for (const line of lines) {
    const f = line.trim().split(/\s+/);
    if (f.length > 9 && f[1] === hex && f[3] === '0A') return inodes.has(f[9]) ? 'mine' : 'other';
  }
  return null;
}

// A MiniBrowser whose automation (remote inspector) server listens on a port of its own. The
// browser takes no port 0 for it, and goes on without the server when its port is taken: the
// port is one the kernel picked, and a listener other than the browser on it (a conflict, seen
// in the socket table) starts the browser again on another.
async function startBrowser(display, args, timeoutMs) {
  for (let attempt = 1; ; attempt++) {
    const port = await pickedPort();
    const child = spawn(MINIBROWSER, args, {
      env: { ...process.env, DISPLAY: display, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`, NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const state = watch(child);
    const deadline = Date.now() + timeoutMs;
    let who;
    while ((who = listenerOn(child.pid, port)) !== 'mine') {
      if (who === 'other' || state.exit !== null || Date.now() > deadline) {
        await stopChild(child, state);
        if (who === 'other' && attempt < 5) break;
        throw new Error(who === 'other' ? `port ${port} taken by another process, ${attempt} times`
          : `MiniBrowser ${state.exit !== null ? `ended (${state.exit})` : `did not listen on ${port} within ${timeoutMs} ms`}:\n${state.output}`);
      }
      await sleep(50);
    }
    if (who === 'mine') return { child, state, port };
  }
}

// WebKitWebDriver for one browser; it takes port 0 and listens on the port it got.
async function startDriver(display, target, timeoutMs) {
  const child = spawn(WEBDRIVER, ['--port=0', `--target=${target}`], {
    env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const state = watch(child);
  try {
    const deadline = Date.now() + timeoutMs;
    let port = 0;
    while (!(port = listeningPort(child.pid))) {
      if (state.exit !== null) throw new Error(`${WEBDRIVER} ended (${state.exit}):\n${state.output}`);
      if (Date.now() > deadline) throw new Error(`${WEBDRIVER} did not listen within ${timeoutMs} ms:\n${state.output}`);
      await sleep(50);
    }
    const base = `http://127.0.0.1:${port}`;
    for (;;) {
      const status = await fetch(`${base}/status`, { signal: AbortSignal.timeout(kCommandMs) }).then((r) => r.json()).catch(() => null);
      if (status?.value?.ready) return { child, state, base };
      if (state.exit !== null || Date.now() > deadline) throw new Error(`${WEBDRIVER} not ready within ${timeoutMs} ms:\n${state.output}`);
      await sleep(50);
    }
  } catch (err) {
    await stopChild(child, state);
    throw err;
  }
}

export async function launchWebKit({ timeoutMs = 30000 } = {}) {
  const xvfb = await startXvfb(timeoutMs);
  return {
    display: xvfb.display,
    // A browser of its own (its storage starts empty) and a session in it.
    // options.userAgent: the browser's user agent (a phone's); options.label names it in the log.
    async newSession(options = {}) {
      const args = ['--automation', '--enable-mock-capture-devices=true', '--enable-media-stream=true',
        '--enable-webaudio=true'];
      if (options.userAgent) args.push(`--user-agent=${options.userAgent}`);
      const began = Date.now();
      const browser = await startBrowser(xvfb.display, args, timeoutMs);
      let driver = null;
      try {
        driver = await startDriver(xvfb.display, `127.0.0.1:${browser.port}`, timeoutMs);
        const res = await fetch(`${driver.base}/session`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ capabilities: { alwaysMatch: { acceptInsecureCerts: true } } }),
          signal: AbortSignal.timeout(kCommandMs),
        });
        const reply = await res.json();
        log(`${new Date(began).toISOString()} ${Date.now() - began} ms new session ${reply.value?.sessionId} ${options.label || ''}`);
        if (!res.ok || reply.value?.error) throw new WebDriverError('new session', reply.value);
        const session = new Session(driver.base, reply.value.sessionId, async () => {
          await stopChild(driver.child, driver.state);
          await stopChild(browser.child, browser.state);
        });
        await session.cmd('POST', '/timeouts', { script: 60000, pageLoad: 60000 });
        return session;
      } catch (err) {
        if (driver) await stopChild(driver.child, driver.state);
        await stopChild(browser.child, browser.state);
        throw err;
      }
    },
    close: () => stopChild(xvfb.child, xvfb.state),
  };
}
