// The page-side client against a fake extension runtime: which reply settles which request,
// what happens to requests the host never answers, byte checks, disconnects.
import { test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';

import { connect, reportProblem, supportedReader } from '../orbelin.js';

// A stand-in for chrome.runtime: records what the page posts and lets the test answer.
function fakeRuntime() {
  const runtime = {
    lastError: undefined,
    posted: [],
    port: null,
    connectNative(name) {
      const listeners = { message: [], disconnect: [] };
      runtime.name = name;
      runtime.port = {
        onMessage: { addListener: (fn) => listeners.message.push(fn) },
        onDisconnect: { addListener: (fn) => listeners.disconnect.push(fn) },
        postMessage(message) {
          if (runtime.closed) throw new Error('Attempting to use a disconnected port object');
          runtime.posted.push(JSON.parse(JSON.stringify(message)));
        },
        disconnect() {
          runtime.closed = true;
        },
      };
      runtime.reply = (message) => listeners.message.forEach((fn) => fn(message));
      // The Chromium family gives its text in runtime.lastError; Firefox in the port's `error`,
      // which is null for a host that exits.
      runtime.drop = (text, { firefox = false } = {}) => {
        runtime.closed = true;
        if (firefox) runtime.port.error = text === null ? null : { message: text };
        else runtime.lastError = { message: text };
        listeners.disconnect.forEach((fn) => fn(runtime.port));
        runtime.lastError = undefined;
      };
      return runtime.port;
    },
  };
  return runtime;
}

// A timeout that no test reaches: settling must not depend on it. Each test is cut off long
// before it, so a request left waiting fails the test instead of passing late.
const LONG = 600_000;
const test = (name, fn) => nodeTest(name, { timeout: 10_000 }, fn);

test('a reply settles the oldest waiting request of its name', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  assert.equal(runtime.name, 'com.orbelin.plugin');
  const version = plugin.getVersion();
  const devices = plugin.getDevices();
  assert.deepEqual(runtime.posted, [{ call: 'getVersion' }, { call: 'getDevices' }]);
  runtime.reply({ call: 'getVersion', response: { version: '10.0.2.0', major: 10 } });
  runtime.reply({ call: 'receive', response: [1, 2] }); // unasked, between two replies
  runtime.reply({ call: 'getDevices', response: [{ vendorId: '2765', productId: '14368' }] });
  assert.deepEqual(await version, { version: '10.0.2.0', major: 10 });
  assert.deepEqual(await devices, [{ vendorId: '2765', productId: '14368' }]);
  plugin.disconnect();
});

test('getDevices gives an empty list for the host\'s null', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const devices = plugin.getDevices();
  runtime.reply({ call: 'getDevices', response: null });
  assert.deepEqual(await devices, []);
  plugin.disconnect();
});

test('a write passed over by a later reply fails at once: no reader was open', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const write = plugin.write([0, 1]);
  const version = plugin.getVersion();
  runtime.reply({ call: 'getVersion', response: { version: '10.0.2.0' } });
  // Settled by the reply, not by the timeout that no test waits for.
  await assert.rejects(write, (e) => e.code === 'no-reply' &&
    e.message.startsWith('The host did not answer write: no reader is open'));
  await version;
  plugin.disconnect();
});

test('a write that nothing answers fails after the timeout', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: 50 });
  await assert.rejects(plugin.write([0]),
    (e) => e.code === 'no-reply' && /within 50 ms/.test(e.message) && /open\(\) again/.test(e.message));
  await assert.rejects(plugin.getVersion(), (e) => e.code === 'timeout');
  plugin.disconnect();
});

test('a late reply to a request given up is not taken for a newer one', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: 50 });
  await assert.rejects(plugin.getDevices(), (e) => e.code === 'timeout');
  const second = plugin.getDevices();
  runtime.reply({ call: 'getDevices', response: [{ productName: 'late' }] });
  runtime.reply({ call: 'getDevices', response: [{ productName: 'second' }] });
  assert.deepEqual(await second, [{ productName: 'second' }]);
  plugin.disconnect();
});

test('two writes around an open: the first gets no reply, the second its own', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const first = plugin.write([0, 9]);
  const open = plugin.open();
  const second = plugin.write([0, 7]);
  runtime.reply({ call: 'open', response: { success: 'Device Open', vendorId: '2765', productId: '18001' } });
  runtime.reply({ call: 'write', response: { success: 'Sent' } });
  await assert.rejects(first, (e) => e.message.startsWith('The host did not answer write'));
  assert.deepEqual(await open, { success: 'Device Open', vendorId: '2765', productId: '18001' });
  assert.deepEqual(await second, { success: 'Sent' });
  plugin.disconnect();
});

test('error replies of open and write reject with the host\'s text', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const open = plugin.open();
  runtime.reply({ call: 'open', response: { error: 'Unable to open device' } });
  await assert.rejects(open, (e) => e.code === 'host-error' && e.message === 'Unable to open device');
  const write = plugin.write([0]);
  runtime.reply({ call: 'write', response: { error: 'Unable to write' } });
  await assert.rejects(write, (e) => e.code === 'host-error' && e.message === 'Unable to write');
  plugin.disconnect();
});

test('receive events carry the report as bytes', () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const seen = [];
  plugin.addEventListener('receive', (event) => seen.push(event.bytes));
  runtime.reply({ call: 'receive', response: [0, 255, 16] });
  runtime.reply({ call: 'receive', response: 'not bytes' });
  assert.equal(seen.length, 1);
  assert.ok(seen[0] instanceof Uint8Array);
  assert.deepEqual([...seen[0]], [0, 255, 16]);
  plugin.disconnect();
});

test('bytes are checked before anything is sent', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const refused = [
    [new Array(65).fill(0), /65 bytes are too many/],
    [[256], /byte 0 is 256/],
    [[0, -1], /byte 1 is -1/],
    [[2.9], /byte 0 is 2.9/],
    [[true], /byte 0 is true/],
    [['1'], /byte 0 is "1"/],
    [[null], /byte 0 is null/],
    [[NaN], /byte 0 is/],
    ['0102', /array or a Uint8Array/],
    [undefined, /array or a Uint8Array/],
    [{ length: 1, 0: 1 }, /array or a Uint8Array/],
  ];
  for (const [bytes, reason] of refused) {
    await assert.rejects(plugin.write(bytes), (e) => e.code === 'invalid-bytes' && reason.test(e.message),
      `for ${JSON.stringify(bytes)}`);
  }
  assert.deepEqual(runtime.posted, []);
  for (const bytes of [[], new Array(64).fill(255), Uint8Array.of(0, 1)]) {
    assert.equal(reportProblem(bytes), null);
    plugin.write(bytes).catch(() => {});
  }
  assert.deepEqual(runtime.posted.map((m) => m.data), [[], new Array(64).fill(255), [0, 1]]);
  plugin.disconnect();
});

test('a disconnect by the browser fails what waits and passes on the browser\'s text', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const events = [];
  plugin.addEventListener('disconnect', (event) => events.push(event.error));
  const version = plugin.getVersion();
  runtime.drop('Native host has exited.');
  await assert.rejects(version, (e) => e.code === 'disconnected' && e.message === 'Native host has exited.');
  assert.deepEqual(events, ['Native host has exited.']);
  assert.equal(plugin.connected, false);
  await assert.rejects(plugin.getDevices(), (e) => e.message === 'Native host has exited.');
});

test('a disconnect in Firefox: its text from the port, and none for a host that exits', async () => {
  const cases = [
    ['No such native application com.orbelin.plugin', 'No such native application com.orbelin.plugin'],
    [null, 'The host disconnected.'],
  ];
  for (const [given, shown] of cases) {
    const runtime = fakeRuntime();
    const plugin = connect({ runtime, timeoutMs: LONG });
    const events = [];
    plugin.addEventListener('disconnect', (event) => events.push(event.error));
    const devices = plugin.getDevices();
    runtime.drop(given, { firefox: true });
    await assert.rejects(devices, (e) => e.code === 'disconnected' && e.message === shown);
    assert.deepEqual(events, [shown]);
    assert.equal(plugin.connected, false);
  }
});

test('after exit() the host answers nothing, so nothing more is sent', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const before = plugin.getVersion();
  await plugin.exit();
  await assert.rejects(plugin.getVersion(), (e) => e.code === 'stopped');
  assert.deepEqual(runtime.posted, [{ call: 'getVersion' }, { call: 'EXIT' }]);
  runtime.reply({ call: 'getVersion', response: { version: '10.0.2.0' } });
  assert.deepEqual(await before, { version: '10.0.2.0' });
  plugin.disconnect();
});

test('disconnect() by the page fails what waits and tells listeners', async () => {
  const runtime = fakeRuntime();
  const plugin = connect({ runtime, timeoutMs: LONG });
  const events = [];
  plugin.addEventListener('disconnect', (event) => events.push(event.error));
  const open = plugin.open();
  plugin.disconnect();
  await assert.rejects(open, (e) => e.code === 'disconnected');
  assert.deepEqual(events, [null]);
  assert.equal(runtime.closed, true);
});

test('without native messaging the client says what is missing', () => {
  assert.throws(() => connect({ runtime: {} }), (e) => e.code === 'unavailable' && /nativeMessaging/.test(e.message));
});

test('supported readers are recognised by their decimal ids', () => {
  assert.equal(supportedReader({ vendorId: '2765', productId: '14368' })?.name, 'Augusta');
  assert.equal(supportedReader({ vendorId: '2765', productId: '18001' })?.name, 'VP3350 (Non-SRED)');
  assert.equal(supportedReader({ vendorId: '2765', productId: '1' }), null);
  assert.equal(supportedReader({ vendorId: '1133', productId: '14368' }), null);
});
