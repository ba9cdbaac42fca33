// The demo page in Debian's chromium, headless, against the built host and the virtual reader:
// version, devices, open, a write answered by a receive, unplug, the browser's errors in plain
// words, and that every host the browser starts is gone after its port or the browser closes.
import { after, before, test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { hostProcesses, startChromium, startVirtualReader, waitFor } from './processes.mjs';

const env = process.env;
const work = env.ORBELIN_TEST_WORK;
const host = fs.realpathSync(env.ORBELIN_TEST_HOST);
const extensionDir = path.join(work, 'extension');
const { chromium } = createRequire(path.join(work, 'package.json'))('playwright-core');

// The id that the key in extension/manifest.json gives the demo extension.
const EXTENSION_ID = 'kliinmakdjiljcjiijpnfdmimailljih';
const OTHER_ID = 'abcdefghijklmnopabcdefghijklmnop';
const DEMO_URL = `chrome-extension://${EXTENSION_ID}/demo.html`;

// The steps share one browser and build on each other, so each waits for the one before.
const test = (name, fn) => nodeTest(name, { timeout: 120_000 }, fn);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbelin-browser-'));
const socket = path.join(scratch, 'bus.sock');
const profile = path.join(scratch, 'profile');
let reader;
let browser;
let cdp;
let page;
const pageErrors = []; // uncaught exceptions and unhandled rejections of the demo page

function register(id) {
  execFileSync(env.ORBELIN_TEST_REGISTER, ['register', '--browser', 'chromium', '--profile', profile,
    '--extension-id', id, '--host', host], { stdio: 'inherit' });
}

const hosts = () => hostProcesses(host, socket);
const text = (selector) => page.locator(selector).innerText();
const doneLines = () => browser.stderr.filter((l) => l.includes('Done waiting for thread.')).length;

async function waitText(selector, pattern) {
  await waitFor(`${selector} to match ${pattern}`, async () => pattern.test(await text(selector)));
}

// The extension registers a moment after the browser starts; until then its pages do not load.
async function openDemoPage() {
  const context = cdp.contexts()[0];
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await waitFor('the demo page to load', async () => {
    try {
      await page.goto(DEMO_URL, { timeout: 5_000 });
      return (await page.title()) === 'Orbelin plugin demo';
    } catch {
      return false;
    }
  }, 60_000);
}

async function write(hex) {
  await page.fill('#hex', hex);
  await page.click('#write');
  await waitFor('the write to finish', async () => /^(Sent|Not sent)/.test(await text('#write-status')), 30_000);
  return text('#write-status');
}

before(async () => {
  fs.mkdirSync(profile);
  register(EXTENSION_ID);
  reader = await startVirtualReader(env.ORBELIN_TEST_VIRTUAL_READER, socket);
  const args = [
    '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-default-browser-check', '--password-store=basic',
    `--user-data-dir=${profile}`,
    `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`,
    '--remote-debugging-port=0', '--window-size=1100,1300', 'about:blank',
  ];
  // Chromium's sandbox refuses to run as root; as any other user it stays on.
  if (process.getuid() === 0) args.push('--no-sandbox');
  browser = await startChromium(env.ORBELIN_TEST_CHROMIUM, args, { ...env, ORBELIN_HID_SIM: socket });
  cdp = await chromium.connectOverCDP(browser.endpoint);
  await openDemoPage();
});

after(async () => {
  browser?.kill();
  if (browser) await browser.exited;
  await reader?.stop();
  for (const leftover of hosts()) process.kill(leftover.pid, 'SIGKILL');
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('the page shows the host\'s version, from a host started as the browser starts it', async () => {
  await waitText('#version', /^10\.0\.2\.0 \(macos\)$/);
  assert.equal(await text('#connection'), 'Connected');
  const started = hosts();
  assert.equal(started.length, 1, JSON.stringify(started));
  assert.deepEqual(started[0].argv, [host, `chrome-extension://${EXTENSION_ID}/`]);
});

test('getDevices lists every collection and marks the supported readers', async () => {
  await waitFor('the device table', async () => (await page.locator('#devices tbody tr').count()) > 0);
  const rows = await page.locator('#devices tbody tr').evaluateAll((trs) =>
    trs.map((tr) => ({ supported: tr.classList.contains('supported'),
      cells: [...tr.cells].map((td) => td.textContent) })));
  const marked = rows.filter((r) => r.supported).map((r) => r.cells[4]);
  assert.ok(marked.includes('✓ Augusta'), JSON.stringify(rows));
  assert.ok(marked.includes('✓ VP3350 (SRED)'), JSON.stringify(rows));
  assert.ok(marked.includes('✓ VP3350 (Non-SRED)'), JSON.stringify(rows));
  assert.ok(rows.some((r) => !r.supported), 'the keyboard and mouse are listed unmarked');
  for (const row of rows.filter((r) => r.supported)) assert.equal(row.cells[2], '0x0acd');
});

test('open opens the first reader of the catalogue', async () => {
  await page.click('#open');
  await waitText('#open-status', /^Open: Augusta \(product id 14368\)$/);
  assert.equal(await page.locator('#error').isHidden(), true);
});

test('a write is answered by a receive; text that is no whole bytes is not sent', async () => {
  await page.fill('#hex', '00 2');
  await page.click('#write');
  await waitText('#error-words', /odd number of hex digits/);
  assert.equal(await text('#write-status'), '');
  assert.equal(await write('00 02 01 00'), 'Sent 4 bytes');
  await waitFor('a received report', async () => (await page.locator('#received li').count()) === 1);
  // The virtual reader echoes the report as written: 63 bytes, report number 0 not among them.
  assert.equal(await text('#received li .bytes'), `02 01 00${' 00'.repeat(60)}`);
});

test('after an unplug the writes fail, the last one by the client\'s timeout', async () => {
  await reader.command('unplug augusta', 'unplugged ');
  // The host learns of the removal when it next touches the reader: that write fails and
  // closes it. From then on a write gets no reply, and the client gives up after its timeout.
  assert.equal(await write('00 03'), 'Not sent');
  assert.match(await text('#error-text'), /Unable to write/);
  assert.equal(await write('00 04'), 'Not sent');
  assert.match(await text('#error-words'), /did not answer: it is not open any more/);
  assert.match(await text('#error-text'), /No reply to write within 3000 ms/);
  assert.equal(await page.locator('#received li').count(), 1);
  await page.screenshot({ path: path.join(work, 'demo-page.png'), fullPage: true });
});

test('after the page disconnects the host ends by itself', async () => {
  const before = doneLines();
  const start = Date.now();
  await page.click('#disconnect');
  await waitText('#connection', /^Disconnected$/);
  // Its own last line: it saw the end of its input and shut down, before any kill.
  await waitFor('the host to end', () => hosts().length === 0 && doneLines() === before + 1);
  console.log(`the host was gone ${Date.now() - start} ms after the click on Disconnect`);
});

test('the browser\'s errors are shown in plain words', async () => {
  const cases = [
    { setUp: () => execFileSync(env.ORBELIN_TEST_REGISTER, ['unregister', '--profile', profile]),
      words: /not registered for this browser/, browser: /Specified native messaging host not found/ },
    { setUp: () => register(OTHER_ID),
      words: /this extension may not use it/, browser: /Access to the specified native messaging host is forbidden/ },
  ];
  for (const c of cases) {
    c.setUp();
    await page.click('#connect');
    await waitText('#error-words', c.words);
    assert.match(await text('#error-text'), c.browser);
    assert.equal(await text('#connection'), 'Disconnected');
  }
  register(EXTENSION_ID);
  await page.click('#connect');
  await waitText('#version', /^10\.0\.2\.0/);
  await waitFor('the host to start', () => hosts().length === 1);
  const killed = hosts()[0].pid;
  process.kill(killed, 'SIGKILL');
  await waitText('#error-words', /The Orbelin plugin stopped/);
  assert.match(await text('#error-text'), /Native host has exited/);
  // A killed host cannot remove its wake-up semaphore (named after its pid); the test does.
  await waitFor('the killed host to be gone', () => !hosts().some((h) => h.pid === killed));
  for (const name of fs.readdirSync('/dev/shm')) {
    if (name.startsWith(`sem.orbl-${killed}-`)) fs.unlinkSync(path.join('/dev/shm', name));
  }
});

test('no host is left after the browser closes with a reader open', async () => {
  await page.click('#connect');
  await waitText('#connection', /^Connected$/);
  await page.click('#open');
  await waitText('#open-status', /^Open: VP3350 \(SRED\)/);
  assert.equal(hosts().length, 1);
  assert.deepEqual(pageErrors, []);
  const before = doneLines();
  const session = await cdp.newBrowserCDPSession();
  await session.send('Browser.close').catch(() => {}); // the connection may end before the answer
  await browser.exited;
  await waitFor('every host to be gone', () => hosts().length === 0);
  // It shut down by itself, reader open, rather than being killed.
  await waitFor('the host\'s last line', () => doneLines() === before + 1);
});
