// The demo page in Debian's firefox-esr, headless, under WebDriver BiDi (puppeteer-core, no
// browser of its own), against the built development host and the virtual reader: the same steps
// as in chromium (demo-steps.mjs). The extension is a temporary add-on installed over BiDi; the
// pref extensions.webextensions.uuids fixes its page's address; --remote-allow-system-access lets
// BiDi open that page and read the browser console, where Firefox shows the host's stderr.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { demoSteps } from './demo-steps.mjs';
import { hostProcesses, startFirefox, startVirtualReader, waitFor } from './processes.mjs';

const env = process.env;
const work = env.ORBELIN_TEST_WORK;
const host = fs.realpathSync(env.ORBELIN_TEST_HOST);
const extensionDir = path.join(work, 'extension');
// puppeteer-core from the lock file, with the two packages it brings that the test uses too.
const load = createRequire(path.join(work, 'package.json'));
const puppeteer = load('puppeteer-core');
const { createProfile, Browser } = load('@puppeteer/browsers');
const WebSocket = load('ws');

// The add-on id of extension/manifest.json, and the page address the pref gives it.
const ADDON_ID = 'demo@orbelin.example';
const ADDON_UUID = '6d1f3f0e-6a34-4c8e-9d2b-0b7e4f1a2c35';
const DEMO_URL = `moz-extension://${ADDON_UUID}/demo.html`;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbelin-firefox-'));
const socket = path.join(scratch, 'bus.sock');
const home = path.join(scratch, 'home'); // Firefox reads user manifests from ~/.mozilla
const profile = path.join(scratch, 'profile');
const manifest = path.join(home, '.mozilla', 'native-messaging-hosts', 'com.orbelin.plugin.json');
const browserEnv = { ...env, HOME: home, ORBELIN_HID_SIM: socket };
let firefox;
let browser;
let bidi; // BiDi commands of our own on puppeteer's connection
let page;

function register(id = ADDON_ID, hostPath = host) {
  execFileSync(env.ORBELIN_TEST_REGISTER, ['register', '--browser', 'firefox', '--extension-id', id,
    '--host', hostPath], { env: browserEnv, stdio: 'inherit' });
}

// A WebSocket transport for puppeteer that also carries commands of the test's own, with ids
// that puppeteer never uses, for what puppeteer has no call for (the browser console).
async function transportTo(url) {
  const ws = new WebSocket(url);
  await once(ws, 'open');
  const own = new Map();
  let nextId = 1_000_000_000;
  const transport = { send: (message) => ws.send(message), close: () => ws.close() };
  ws.on('message', (data) => {
    const text = data.toString();
    const message = JSON.parse(text);
    const answer = own.get(message.id);
    if (answer) {
      own.delete(message.id);
      answer(message);
    } else {
      transport.onmessage?.(text);
    }
  });
  ws.on('close', () => transport.onclose?.());
  const command = (method, params) => new Promise((resolve, reject) => {
    const id = nextId++;
    own.set(id, (m) => (m.type === 'error' ? reject(new Error(`${m.error}: ${m.message}`)) : resolve(m.result)));
    ws.send(JSON.stringify({ id, method, params }));
  });
  return { transport, command };
}

// The browser console's messages, one line each.
async function consoleMessages() {
  const tree = await bidi('browsingContext.getTree', { 'moz:scope': 'chrome', maxDepth: 0 });
  const result = await bidi('script.evaluate', {
    expression: 'Services.console.getMessageArray().map((m) => m.message ?? "").join("\\n")',
    target: { context: tree.contexts[0].context }, awaitPromise: false,
  });
  return result.result.value.split('\n');
}

// The host's stderr as the browser console shows it, one line a message.
async function consoleLines() {
  const prefix = 'stderr output from native app com.orbelin.plugin: ';
  return (await consoleMessages()).filter((l) => l.startsWith(prefix)).map((l) => l.slice(prefix.length));
}

const b = {
  name: 'firefox',
  work,
  pageErrors: [],
  page: {
    text: (selector) => page.$eval(selector, (e) => e.innerText),
    click: (selector) => page.click(selector),
    fill: (selector, value) => page.locator(selector).fill(value),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
  },
  hosts: () => hostProcesses(host, socket),
  // Firefox starts a host with its manifest's path and the add-on's id.
  hostArgv: [host, manifest, ADDON_ID],
  hostStderr: consoleLines,
  stderrOutlivesBrowser: false,
  register,
  unregister: () => execFileSync(env.ORBELIN_TEST_REGISTER, ['unregister', '--browser', 'firefox'],
    { env: browserEnv }),
  otherId: 'other@orbelin.example',
  extensionId: ADDON_ID,
  hostPath: host,
  title: 'Firefox',
  docs: fs.readFileSync(env.ORBELIN_TEST_DOCS, 'utf8'),
  async close() {
    await browser.close().catch(() => {}); // the connection may end before the answer
    await firefox.exited;
  },
};

before(async () => {
  fs.mkdirSync(home);
  fs.mkdirSync(profile);
  register();
  b.reader = await startVirtualReader(env.ORBELIN_TEST_VIRTUAL_READER, socket);
  await createProfile(Browser.FIREFOX, { path: profile, preferences: {
    'extensions.webextensions.uuids': JSON.stringify({ [ADDON_ID]: ADDON_UUID }),
  } });
  firefox = await startFirefox(env.ORBELIN_TEST_FIREFOX, ['--headless', '--no-remote',
    '--profile', profile, '--remote-debugging-port=0', '--remote-allow-system-access',
    '--window-size=1100,1300', 'about:blank'], browserEnv);
  const { transport, command } = await transportTo(`${firefox.endpoint}/session`);
  bidi = command;
  browser = await puppeteer.connect({ transport, protocol: 'webDriverBiDi' });
  await browser.installExtension(extensionDir);
  page = (await browser.pages())[0];
  page.on('pageerror', (error) => b.pageErrors.push(error.message));
  // The navigation to an add-on page loads it but never reports its end to puppeteer: wait for
  // the page itself instead.
  page.goto(DEMO_URL).catch(() => {});
  await waitFor('the demo page to load', async () => {
    try {
      return (await page.title()) === 'Orbelin plugin demo';
    } catch {
      return false;
    }
  }, 60_000);
});

after(async () => {
  firefox?.kill();
  if (firefox) await firefox.exited;
  await b.reader?.stop();
  for (const leftover of b.hosts()) process.kill(leftover.pid, 'SIGKILL');
  fs.rmSync(scratch, { recursive: true, force: true });
});

// One folder serves both families, so Firefox warns about the Chromium family's "key"; the guide
// says why that is harmless. Any other warning would be news to it.
test('the only warning about the demo manifest is the one the guide explains', async () => {
  const prefix = `Loading extension '${ADDON_ID}': Reading manifest: `;
  const warnings = new Set((await consoleMessages()).filter((l) => l.includes(prefix))
    .map((l) => l.slice(l.indexOf(prefix) + prefix.length)));
  const known = 'Warning processing key: An unexpected property was found in the WebExtension manifest.';
  assert.deepEqual([...warnings], [known]);
  assert.ok(b.docs.replace(/\s+/g, ' ').includes(`"${known}"`), 'docs/BROWSERS.md quotes the warning');
});

demoSteps(b);
