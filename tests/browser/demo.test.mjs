// The demo page in Debian's chromium, headless, against the built development host and the
// virtual reader (the steps are in demo-steps.mjs, the same in every browser).
import { after, before } from 'node:test';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { demoSteps } from './demo-steps.mjs';
import { hostProcesses, startChromium, startVirtualReader, waitFor } from './processes.mjs';

const env = process.env;
const work = env.ORBELIN_TEST_WORK;
const host = fs.realpathSync(env.ORBELIN_TEST_HOST);
const extensionDir = path.join(work, 'extension');
const { chromium } = createRequire(path.join(work, 'package.json'))('playwright-core');

// The id that the key in extension/manifest.json gives the demo extension.
const EXTENSION_ID = 'kliinmakdjiljcjiijpnfdmimailljih';
const DEMO_URL = `chrome-extension://${EXTENSION_ID}/demo.html`;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbelin-browser-'));
const socket = path.join(scratch, 'bus.sock');
const profile = path.join(scratch, 'profile');
let browser;
let cdp;
let page;

function register(id = EXTENSION_ID, hostPath = host) {
  execFileSync(env.ORBELIN_TEST_REGISTER, ['register', '--browser', 'chromium', '--profile', profile,
    '--extension-id', id, '--host', hostPath], { stdio: 'inherit' });
}

const b = {
  name: 'chromium',
  work,
  pageErrors: [], // uncaught exceptions and unhandled rejections of the demo page
  page: {
    text: (selector) => page.locator(selector).innerText(),
    click: (selector) => page.click(selector),
    fill: (selector, value) => page.fill(selector, value),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    screenshot: (file) => page.screenshot({ path: file, fullPage: true }),
  },
  hosts: () => hostProcesses(host, socket),
  hostArgv: [host, `chrome-extension://${EXTENSION_ID}/`],
  // Chromium passes the host's stderr on to its own.
  hostStderr: () => browser.stderr,
  stderrOutlivesBrowser: true,
  register,
  unregister: () => execFileSync(env.ORBELIN_TEST_REGISTER, ['unregister', '--profile', profile]),
  otherId: 'abcdefghijklmnopabcdefghijklmnop',
  extensionId: EXTENSION_ID,
  hostPath: host,
  title: 'Chromium family',
  docs: fs.readFileSync(env.ORBELIN_TEST_DOCS, 'utf8'),
  async close() {
    const session = await cdp.newBrowserCDPSession();
    await session.send('Browser.close').catch(() => {}); // the connection may end before the answer
    await browser.exited;
  },
};

// The extension registers a moment after the browser starts; until then its pages do not load.
async function openDemoPage() {
  const context = cdp.contexts()[0];
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (error) => b.pageErrors.push(error.message));
  await waitFor('the demo page to load', async () => {
    try {
      await page.goto(DEMO_URL, { timeout: 5_000 });
      return (await page.title()) === 'Orbelin plugin demo';
    } catch {
      return false;
    }
  }, 60_000);
}

before(async () => {
  fs.mkdirSync(profile);
  register();
  b.reader = await startVirtualReader(env.ORBELIN_TEST_VIRTUAL_READER, socket);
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
  await b.reader?.stop();
  for (const leftover of b.hosts()) process.kill(leftover.pid, 'SIGKILL');
  fs.rmSync(scratch, { recursive: true, force: true });
});

demoSteps(b);
