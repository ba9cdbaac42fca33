// The demo page's steps, the same in every browser: version, devices, open, a write answered by a
// receive, unplug, a write held when the page goes, every troubleshooting row's ending, and that
// every host the browser starts is gone after its port or the browser closes. Each browser's test gives what differs in `b`:
//   page: text(selector), click(selector), fill(selector, value), evaluate(fn, arg), screenshot(path)
//   hosts(): the hosts it started; hostArgv: how it starts one; hostStderr(): the host's stderr
//   lines as this browser shows them; register(id, host), unregister(), otherId, extensionId,
//   hostPath; title: its rows' "Browser" in the docs' troubleshooting table; docs: the text of
//   docs/BROWSERS.md; close(): closes the browser the way a person does.
import { test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { waitFor } from './processes.mjs';

// The steps share one browser and build on each other, so each waits for the one before.
const test = (name, fn, timeout = 120_000) => nodeTest(name, { timeout }, fn);

// The rows for `browser` of the troubleshooting table in `docs` (the text of docs/BROWSERS.md),
// by their "When" cell; each row a record of its cells by the header's names, Markdown's marks
// taken off.
export function troubleshootingRows(docs, browser) {
  const section = docs.slice(docs.indexOf('\n## Troubleshooting'));
  const lines = section.slice(0, section.indexOf('\n\n', section.indexOf('\n|'))).split('\n')
    .filter((l) => l.startsWith('|'));
  const cells = (line) => line.slice(1, -1).split('|').map((c) => c.trim().replace(/`|\*\*|\*/g, ''));
  const [header, , ...rows] = lines.map(cells);
  const records = rows.map((row) => Object.fromEntries(header.map((name, i) => [name, row[i]])));
  return new Map(records.filter((r) => r.Browser === browser).map((r) => [r.When, r]));
}

// The texts in double quotes.
const quoted = (cell) => [...(cell ?? '').matchAll(/"([^"]+)"/g)].map((m) => m[1]);

export function demoSteps(b) {
  const { page } = b;
  const doneLines = async () => (await b.hostStderr()).filter((l) => l.includes('Done waiting for thread.')).length;
  const count = (selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector);

  async function waitText(selector, pattern) {
    await waitFor(`${selector} to match ${pattern}`, async () => pattern.test(await page.text(selector)));
  }

  async function write(hex) {
    await page.fill('#hex', hex);
    await page.click('#write');
    await waitFor('the write to finish', async () => /^(Sent|Not sent)/.test(await page.text('#write-status')), 30_000);
    return page.text('#write-status');
  }

  test('the page shows the host\'s version, from a host started as the browser starts it', async () => {
    await waitText('#version', /^10\.0\.2\.0 \(macos\)$/);
    assert.equal(await page.text('#connection'), 'Connected');
    const started = b.hosts();
    assert.equal(started.length, 1, JSON.stringify(started));
    assert.deepEqual(started[0].argv, b.hostArgv);
  });

  test('getDevices lists every collection and marks the supported readers', async () => {
    await waitFor('the device table', async () => (await count('#devices tbody tr')) > 0);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#devices tbody tr')].map((tr) =>
      ({ supported: tr.classList.contains('supported'), cells: [...tr.cells].map((td) => td.textContent) })));
    const marked = rows.filter((r) => r.supported).map((r) => r.cells[4]);
    assert.ok(marked.includes('✓ Augusta'), JSON.stringify(rows));
    assert.ok(marked.includes('✓ VP3350 (SRED)'), JSON.stringify(rows));
    assert.ok(marked.includes('✓ VP3350 (Non-SRED)'), JSON.stringify(rows));
    assert.ok(rows.some((r) => !r.supported), 'the keyboard and mouse are listed unmarked');
    for (const row of rows.filter((r) => r.supported)) assert.equal(row.cells[2], '0x0acd');
  });

  // 600 collections whose names are 255 characters of four UTF-8 bytes: a list of about 1.27 MB,
  // more than the 1 MiB a browser takes in one message from a host. The reply leaves others out,
  // never a reader, the port stays connected, and the host's log says how many it left out.
  test('a device list over the browser\'s limit leaves out other devices, not the readers', async () => {
    const name = '\u{1D11E}'.repeat(255);
    const crowdPath = (i) => `IOService:/orbelin-sim/usb@7/hub@${i}`;
    const collections = Array.from({ length: 600 }, (_, i) => ({
      path: crowdPath(i), VendorID: 0x1209, ProductID: i, PrimaryUsagePage: 12, PrimaryUsage: 1,
      Manufacturer: name, Product: name, MaxInputReportSize: 8,
    }));
    const file = path.join(b.work, 'crowd.json');
    fs.writeFileSync(file, JSON.stringify({ name: 'crowd', collections }));
    await b.reader.command(`plug ${file}`, `plugged ${crowdPath(599)}`);
    const leftOut = async () => (await b.hostStderr()).filter((l) => /getDevices: \d+ of \d+ devices left out/.test(l)).length;
    const before = await leftOut();
    await page.click('#refresh');
    // The host logs some ten lines for each of the 600 collections first, and a browser that
    // hands its host's stderr to its console line by line (Firefox) may take long on a loaded
    // machine: the bound is for a host that is stuck.
    await waitFor('the host to say how many it left out', async () => (await leftOut()) === before + 1,
      150_000);
    await waitFor('the long device table', async () => (await count('#devices tbody tr')) > 100);
    const marked = await page.evaluate(() => [...document.querySelectorAll('#devices tbody tr.supported')].length);
    assert.equal(marked, 6, 'both collections of each of the three readers');
    assert.equal(await page.text('#connection'), 'Connected');
    for (let i = 0; i < 600; i++) await b.reader.command(`unplug ${crowdPath(i)}`, `unplugged ${crowdPath(i)}`);
    await page.click('#refresh');
    await waitFor('the short device table', async () => (await count('#devices tbody tr')) < 100);
  }, 300_000);

  test('open opens the first reader of the catalogue', async () => {
    await page.click('#open');
    await waitText('#open-status', /^Open: Augusta \(product id 14368\)$/);
    assert.equal(await page.evaluate(() => document.getElementById('error').hidden), true);
  });

  test('a write is answered by a receive; text that is no whole bytes is not sent', async () => {
    await page.fill('#hex', '00 2');
    await page.click('#write');
    await waitText('#error-words', /odd number of hex digits/);
    assert.equal(await page.text('#write-status'), '');
    assert.equal(await write('00 02 01 00'), 'Sent 4 bytes');
    await waitFor('a received report', async () => (await count('#received li')) === 1);
    // The virtual reader echoes the report as written: 63 bytes, report number 0 not among them.
    assert.equal(await page.text('#received li .bytes'), `02 01 00${' 00'.repeat(60)}`);
  });

  test('after an unplug the host closes the reader and writes time out in the client', async () => {
    const closings = async () => (await b.hostStderr()).filter((l) => l.includes('hid_read: Unable to read(), closing...')).length;
    const before = await closings();
    await b.reader.command('unplug augusta', 'unplugged ');
    // The removal wakes the host, which closes the vanished reader by itself. From then on a
    // write gets no reply, and the client gives up after its timeout.
    await waitFor('the host to close the reader', async () => (await closings()) === before + 1);
    assert.equal(await write('00 04'), 'Not sent');
    assert.match(await page.text('#error-words'), /did not answer: it is not open any more/);
    assert.match(await page.text('#error-text'), /No reply to write within 3000 ms/);
    assert.equal(await count('#received li'), 1);
    await page.screenshot(path.join(b.work, `demo-page-${b.name}.png`));
  });

  test('after the page disconnects the host ends by itself', async () => {
    const before = await doneLines();
    const start = Date.now();
    await page.click('#disconnect');
    await waitText('#connection', /^Disconnected$/);
    // Its own last line: it saw the end of its input and shut down, before any kill.
    await waitFor('the host to end', async () => b.hosts().length === 0 && (await doneLines()) === before + 1);
    console.log(`${b.name}: the host was gone ${Date.now() - start} ms after the click on Disconnect`);
  });

  // The reader holds a write back when the page goes: the host gives the write up at the end of
  // its input and ends by itself (its last line), before the browser's kill, not once the write
  // bound has passed. A killed host writes no last line.
  test('after the page disconnects with a write held by the reader the host still ends by itself', async () => {
    await page.click('#connect');
    await waitText('#connection', /^Connected$/);
    await page.click('#open');
    await waitText('#open-status', /^Open: VP3350 \(SRED\)/);
    await b.reader.command('hold-writes vp3350-sred on', 'hold-writes ');
    await b.reader.command('list', 'listed '); // its commands run in order: every collection is set
    const from = b.reader.lines.length;
    await page.fill('#hex', '00 05');
    await page.click('#write');
    await waitFor('the reader to hold the write', () => b.reader.lines.slice(from).some((l) => l.startsWith('write-held ')));
    const before = await doneLines();
    const start = Date.now();
    await page.click('#disconnect');
    await waitText('#connection', /^Disconnected$/);
    await waitFor('the host to end by itself', async () => b.hosts().length === 0 && (await doneLines()) === before + 1);
    console.log(`${b.name}: with a write held, the host was gone ${Date.now() - start} ms after the click on Disconnect`);
    const given = (await b.hostStderr()).filter((l) => l.includes('the write was given up: the process is ending'));
    assert.equal(given.length, 1, 'the held write was given up once');
    await b.reader.command('hold-writes vp3350-sred off', 'hold-writes ');
    await b.reader.command('list', 'listed ');
  });

  // Each ending of docs/BROWSERS.md's troubleshooting table, produced for real: the page's words
  // and the browser's own text must be the ones the row gives.
  test('every troubleshooting row is what the page and the browser show', async () => {
    const table = troubleshootingRows(b.docs, b.title);
    const stray = path.join(b.work, `stray-host-${b.name}`);
    const removeStray = () => fs.rmSync(stray, { force: true });
    const strayHost = () => {
      fs.copyFileSync(b.hostPath, stray);
      fs.chmodSync(stray, 0o755);
      b.register(undefined, stray);
    };
    const connect = async () => { await page.click('#connect'); };
    const cases = [
      { when: 'not registered', setUp: () => b.unregister(), act: connect },
      { when: 'registered for other extensions', setUp: () => b.register(b.otherId), act: connect },
      { when: 'host removed', setUp: () => { strayHost(); removeStray(); }, act: connect },
      { when: 'host not executable', setUp: () => { strayHost(); fs.chmodSync(stray, 0o644); }, act: connect },
      {
        when: 'host ended',
        setUp: () => b.register(),
        act: async () => {
          await connect();
          await waitText('#version', /^10\.0\.2\.0/);
          await waitFor('the host to start', () => b.hosts().length === 1);
          const killed = b.hosts()[0].pid;
          process.kill(killed, 'SIGKILL');
          // A killed host cannot remove its wake-up semaphore (named after its pid); the test does.
          await waitFor('the killed host to be gone', () => !b.hosts().some((h) => h.pid === killed));
          for (const name of fs.readdirSync('/dev/shm')) {
            if (name.startsWith(`sem.orbl-${killed}-`)) fs.unlinkSync(path.join('/dev/shm', name));
          }
        },
      },
      {
        when: 'reader cannot be opened',
        setUp: () => b.register(),
        act: async () => {
          await connect();
          await waitText('#connection', /^Connected$/);
          for (const reader of ['vp3350-sred', 'vp3350-non-sred']) await b.reader.command(`refuse-open ${reader} on`, 'refuse-open ');
          await b.reader.command('list', 'listed '); // its commands run in order: every collection is set
          await page.click('#open');
        },
        tearDown: async () => {
          for (const reader of ['vp3350-sred', 'vp3350-non-sred']) await b.reader.command(`refuse-open ${reader} off`, 'refuse-open ');
          await b.reader.command('list', 'listed ');
        },
      },
    ];
    assert.deepEqual(cases.map((c) => c.when).sort(), [...table.keys()].sort(), 'one case for each row of the table');
    for (const c of cases) {
      const row = table.get(c.when);
      const messages = quoted(row['The browser shows']);
      assert.ok(messages.length > 0, `the browser's cell of "${c.when}" quotes no text: ${row['The browser shows']}`);
      // The previous ending's words go first, so that the wait sees this one's.
      await page.evaluate(() => { document.getElementById('error-words').textContent = ''; });
      try {
        c.setUp();
        await c.act();
        await waitFor(`the words for "${c.when}"`, async () => (await page.text('#error-words')) !== '');
        const words = (await page.text('#error-words')).replaceAll(b.extensionId, 'ID');
        const shown = await page.text('#error-text');
        assert.ok(messages.map((m) => `Message: ${m}`).includes(shown), `${b.title}'s text for "${c.when}": ${shown}`);
        assert.equal(words, row['The page shows'], `the page's words for "${c.when}" (${shown})`);
      } finally {
        await c.tearDown?.();
        removeStray();
      }
      if (c.when !== 'reader cannot be opened') assert.equal(await page.text('#connection'), 'Disconnected');
    }
    await page.click('#disconnect');
    await waitText('#connection', /^Disconnected$/);
    await waitFor('the host to end', () => b.hosts().length === 0);
  });

  test('no host is left after the browser closes with a reader open', async () => {
    await page.click('#connect');
    await waitText('#connection', /^Connected$/);
    await page.click('#open');
    await waitText('#open-status', /^Open: VP3350 \(SRED\)/);
    assert.equal(b.hosts().length, 1);
    assert.deepEqual(b.pageErrors, []);
    const before = await doneLines();
    await b.close();
    await waitFor('every host to be gone', () => b.hosts().length === 0);
    // It shut down by itself, reader open, rather than being killed; a browser that shows the
    // host's stderr only in itself (Firefox's console) cannot show it once closed.
    if (b.stderrOutlivesBrowser) await waitFor('the host\'s last line', async () => (await doneLines()) === before + 1);
  });
}
