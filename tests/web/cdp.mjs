// A small driver of headless Chromium over its DevTools protocol, for the
// browser tests and benchmarks: a static server for a page's folder, the
// browser started with a fresh profile, one page, script evaluation, keys
// and clicks. Node 20 with --experimental-websocket (its WebSocket) and its
// built-in fetch; nothing from npm.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.wasm': 'application/wasm',
};

// Serves folder on 127.0.0.1 (a free port). POSTs are kept in posts.
export function serveFolder(folder) {
  const posts = [];
  const server = http.createServer((request, response) => {
    if (request.method === 'POST') {
      const chunks = [];
      request.on('data', (c) => chunks.push(c));
      request.on('end', () => {
        posts.push({url: request.url, body: Buffer.concat(chunks).toString('utf8')});
        response.writeHead(200, {'Content-Type': 'text/plain'});
        response.end('ok');
      });
      return;
    }
    const url = new URL(request.url, 'http://localhost');
    const file = path.join(folder, decodeURIComponent(url.pathname));
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      const index = path.join(file, 'index.html');
      if (fs.existsSync(index)) {
        response.writeHead(200, {'Content-Type': 'text/html'});
        response.end(fs.readFileSync(index));
        return;
      }
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({server, posts, url: `http://127.0.0.1:${server.address().port}/`}));
  });
}

// The reason the browser tests cannot run here, or '' when they can.
export function missingTool() {
  for (const tool of ['chromium']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `no ${tool} on this machine`;
  }
  if (typeof WebSocket === 'undefined') return 'node has no WebSocket (run it with --experimental-websocket)';
  return '';
}

export class Browser {
  // Starts headless Chromium with a fresh profile; extra: more switches.
  static async launch(extra = []) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'wordrt-chromium-'));
    const args = [
      '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--no-default-browser-check',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`, '--remote-debugging-port=0',
      '--window-size=800,600', ...extra, 'about:blank',
    ];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');  // root has no sandbox
    const child = spawn('chromium', args, {stdio: ['ignore', 'ignore', 'pipe']});
    let stderr = '';
    const wsUrl = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('chromium did not start: ' + stderr)), 30000);
      child.stderr.on('data', (d) => {
        stderr += d;
        const m = stderr.match(/DevTools listening on (ws:\S+)/);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      child.on('exit', () => reject(new Error('chromium ended: ' + stderr)));
    });
    const browser = new Browser(child, profile, wsUrl);
    await browser.connect();
    return browser;
  }

  constructor(child, profile, wsUrl) {
    this.child = child;
    this.profile = profile;
    this.wsUrl = wsUrl;
    this.nextId = 0;
    this.pending = new Map();
    this.listeners = [];
  }

  async connect() {
    this.ws = new WebSocket(this.wsUrl);
    await new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = reject;
    });
    this.ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.id !== undefined && this.pending.has(message.id)) {
        const {resolve, reject} = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) reject(new Error(JSON.stringify(message.error)));
        else resolve(message.result);
        return;
      }
      for (const listener of this.listeners) listener(message);
    };
  }

  send(method, params = {}, sessionId = undefined) {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, {resolve, reject});
      this.ws.send(JSON.stringify({id, method, params, sessionId}));
    });
  }

  // A new page (tab) at url, with its session.
  async newPage(url) {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    const page = new Page(this, sessionId, targetId);
    await page.send('Page.enable');
    await page.send('Runtime.enable');
    if (url) await page.goto(url);
    return page;
  }

  async close() {
    try {
      await this.send('Browser.close');
    } catch (e) {
      // already gone
    }
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) resolve();
      else this.child.on('exit', resolve);
      setTimeout(resolve, 5000);
    });
    this.child.kill('SIGKILL');
    fs.rmSync(this.profile, {recursive: true, force: true});
  }
}

export class Page {
  constructor(browser, sessionId, targetId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.targetId = targetId;
    this.console = [];
    browser.listeners.push((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled') this.console.push(m.params.args.map((a) => a.value).join(' '));
      if (m.method === 'Runtime.exceptionThrown') this.console.push('exception: ' + JSON.stringify(m.params.exceptionDetails));
    });
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  async goto(url) {
    const loaded = new Promise((resolve) => {
      const listener = (m) => {
        if (m.sessionId === this.sessionId && m.method === 'Page.loadEventFired') {
          this.browser.listeners.splice(this.browser.listeners.indexOf(listener), 1);
          resolve();
        }
      };
      this.browser.listeners.push(listener);
    });
    await this.send('Page.navigate', {url});
    await loaded;
  }

  async reload() {
    const loaded = new Promise((resolve) => {
      const listener = (m) => {
        if (m.sessionId === this.sessionId && m.method === 'Page.loadEventFired') {
          this.browser.listeners.splice(this.browser.listeners.indexOf(listener), 1);
          resolve();
        }
      };
      this.browser.listeners.push(listener);
    });
    await this.send('Page.reload', {ignoreCache: true});
    await loaded;
  }

  // The value of expression (awaited when it is a promise).
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', {expression, returnByValue: true, awaitPromise: true});
    if (r.exceptionDetails) throw new Error(expression + ': ' + JSON.stringify(r.exceptionDetails));
    return r.result.value;
  }

  // Waits until expression is truthy (polled every 20 ms); its value.
  async waitFor(expression, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.eval(expression);
      if (value) return value;
      if (Date.now() > until) throw new Error(`timed out waiting for ${expression}; console: ${this.console.join(' | ')}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  // A click at the middle of the element (a user gesture for the page).
  async click(selector) {
    const box = await this.eval(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', {type, x: box.x, y: box.y, button: 'left', clickCount: 1});
    }
  }

  // A key press: key as event.key gives it ("a", " ", "Enter", "\\"),
  // modifiers as the protocol counts them (2 Ctrl, 1 Alt).
  async key(key, {modifiers = 0, code = undefined, repeat = false} = {}) {
    const text = key.length === 1 && modifiers === 0 ? key : undefined;
    const named = {Enter: 13, Escape: 27, Backspace: 8, Tab: 9, ' ': 32};
    const keyCode = named[key] || (key.length === 1 ? key.toUpperCase().charCodeAt(0) : 0);
    await this.send('Input.dispatchKeyEvent', {type: text ? 'keyDown' : 'rawKeyDown', key, code, text, unmodifiedText: text,
      modifiers, windowsVirtualKeyCode: keyCode, autoRepeat: repeat});
    await this.send('Input.dispatchKeyEvent', {type: 'keyUp', key, code, modifiers, windowsVirtualKeyCode: keyCode});
  }
}
