// The host as a page meets it in Chromium: connect (connectNative to the first reply to a
// "getVersion") and sequential getVersion round trips, for the host and for the C echo hosts
// (echo-min; echo-log with the host's lines; echo-handoff-log-named with its lines and its
// hand-over) in one headless profile, one run of each in turn. Prints a Markdown table.
//   node chromium.mjs   with ORBELIN_BENCH_CHROMIUM, ORBELIN_BENCH_HOST, ORBELIN_BENCH_ECHO,
//                       ORBELIN_BENCH_ECHO_LOG, ORBELIN_BENCH_ECHO_HANDOFF, ORBELIN_BENCH_REGISTER,
//                       ORBELIN_BENCH_WORK (holds node_modules and the extension),
//                       ORBELIN_BENCH_RUNS (default 8), ORBELIN_BENCH_TRIPS (200)
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

const env = process.env;
const work = env.ORBELIN_BENCH_WORK;
const testsDir = new URL('../../tests/browser/', import.meta.url).pathname;
const { startChromium, waitFor } = await import(path.join(testsDir, 'processes.mjs'));
const { chromium } = createRequire(path.join(work, 'package.json'))('playwright-core');

const EXTENSION_ID = 'kliinmakdjiljcjiijpnfdmimailljih';
const ECHO_NAME = 'com.orbelin.bench_echo';
const ECHO_LOG_NAME = 'com.orbelin.bench_echo_log';
const HANDOFF_NAME = 'com.orbelin.bench_echo_handoff_log';
const runs = Number(env.ORBELIN_BENCH_RUNS ?? 8);
const trips = Number(env.ORBELIN_BENCH_TRIPS ?? 200);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orbelin-bench-browser-'));
const profile = path.join(scratch, 'profile');
let browser;
try {
  fs.mkdirSync(profile);
  execFileSync(env.ORBELIN_BENCH_REGISTER, ['register', '--browser', 'chromium', '--profile', profile,
    '--extension-id', EXTENSION_ID, '--host', fs.realpathSync(env.ORBELIN_BENCH_HOST)]);
  // The echo hosts beside it, under names of their own, in the same profile's folder: echo-min;
  // echo-log, which writes the host's lines to stderr (Chromium reads and copies them); and
  // echo-handoff-log, which also hands each message from one thread to another over a named
  // semaphore, as the host does (started by a browser, it takes the host's lines and semaphore).
  const folder = path.join(profile, 'NativeMessagingHosts');
  for (const [name, program] of [[ECHO_NAME, env.ORBELIN_BENCH_ECHO],
    [ECHO_LOG_NAME, env.ORBELIN_BENCH_ECHO_LOG], [HANDOFF_NAME, env.ORBELIN_BENCH_ECHO_HANDOFF]]) {
    fs.writeFileSync(path.join(folder, `${name}.json`), JSON.stringify({
      name, description: 'echo host for the benchmark', type: 'stdio',
      path: fs.realpathSync(program), allowed_origins: [`chrome-extension://${EXTENSION_ID}/`],
    }));
  }
  const extension = path.join(work, 'extension');
  const args = [
    '--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-default-browser-check',
    '--password-store=basic', `--user-data-dir=${profile}`,
    `--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
    '--remote-debugging-port=0', 'about:blank',
  ];
  if (process.getuid() === 0) args.push('--no-sandbox');
  const hostEnv = { ...env };
  delete hostEnv.ORBELIN_HID_SIM; // no reader: the messaging path alone, as in the driver
  browser = await startChromium(env.ORBELIN_BENCH_CHROMIUM, args, hostEnv);
  const cdp = await chromium.connectOverCDP(browser.endpoint);
  const context = cdp.contexts()[0];
  const page = context.pages()[0] ?? await context.newPage();
  await waitFor('the extension page to load', async () => {
    try {
      await page.goto(`chrome-extension://${EXTENSION_ID}/demo.html`, { timeout: 5_000 });
      return true;
    } catch {
      return false;
    }
  }, 60_000);

  // One run in the page: connect, then `trips` sequential round trips; times in ms.
  const measure = (name, count) => page.evaluate(([host, n]) => new Promise((resolve, reject) => {
    const port = chrome.runtime.connectNative(host);
    const request = { call: 'getVersion' };
    // An extension page's clock has a coarse grain (100 µs): the round trip is the mean over
    // the whole sequence, not a median of single trips.
    const start = performance.now();
    let connect = 0;
    let tripsStart = 0;
    let got = 0;
    port.onDisconnect.addListener(() => reject(new Error(chrome.runtime.lastError?.message)));
    port.onMessage.addListener(() => {
      const now = performance.now();
      if (got === 0) {
        connect = now - start;
        tripsStart = now;
      }
      if (got === n) {
        port.disconnect();
        resolve({ connect, rtt: (now - tripsStart) / n });
        return;
      }
      got++;
      port.postMessage(request);
    });
    port.postMessage(request);
  }), [name, count]);

  const hosts = [['echo-min', ECHO_NAME], ['echo-log', ECHO_LOG_NAME],
    ['echo-handoff-log-named', HANDOFF_NAME], ['orbelin-plugin', 'com.orbelin.plugin']];
  const results = Object.fromEntries(hosts.map(([label]) => [label, { connect: [], rtt: [] }]));
  await measure(ECHO_NAME, 20); // the first native host start of a profile pays for more
  for (let run = 0; run < runs; run++) {
    for (const [label, name] of hosts) {
      const { connect, rtt } = await measure(name, trips);
      results[label].connect.push(connect * 1000);
      results[label].rtt.push(rtt * 1000);
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const spread = (xs) => `${Math.round(Math.min(...xs))}–${Math.round(Math.max(...xs))}`;
  console.log(`\n### In Chromium (headless, one profile, median of ${runs} runs of each in turn)\n`);
  console.log('| host | connect median µs | connect range µs | round trip µs (median of run means) | ' +
    'round trip range µs | connect ÷ echo-min | round trip ÷ echo-min | round trip ÷ echo-log | ' +
    'round trip ÷ echo-handoff-log-named |');
  console.log('|---|--:|--:|--:|--:|--:|--:|--:|--:|');
  const echo = results['echo-min'];
  for (const [label] of hosts) {
    const r = results[label];
    console.log(`| ${label} | ${Math.round(median(r.connect))} | ${spread(r.connect)} | ` +
      `${median(r.rtt).toFixed(0)} | ${spread(r.rtt)} | ` +
      `${(median(r.connect) / median(echo.connect)).toFixed(3)} | ` +
      `${(median(r.rtt) / median(echo.rtt)).toFixed(3)} | ` +
      `${(median(r.rtt) / median(results['echo-log'].rtt)).toFixed(3)} | ` +
      `${(median(r.rtt) / median(results['echo-handoff-log-named'].rtt)).toFixed(3)} |`);
  }
  await cdp.close().catch(() => {});
} finally {
  browser?.kill();
  if (browser) await browser.exited;
  fs.rmSync(scratch, { recursive: true, force: true });
}
