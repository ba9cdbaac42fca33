// Page-side client of the Orbelin plugin, for extension pages and service workers. One ES module,
// no build step, no dependencies: copy it into the extension and import it.
//
//   import { connect } from './orbelin.js';
//   const plugin = connect();
//   plugin.addEventListener('receive', (event) => console.log(event.bytes));
//   plugin.addEventListener('disconnect', (event) => console.log(event.error));
//   await plugin.getVersion();  await plugin.getDevices();
//   await plugin.open();        await plugin.write([0x00, 0x01, 0x02]);
//
// The host answers requests one at a time, in the order they were sent, and some requests get no
// answer at all ("write" while no reader is open, "EXIT"). Replies carry only the call's name, so
// a reply belongs to the oldest request of that name still waiting, and every request sent before
// that one has been handled without a reply. A request that nothing answers is settled after a
// timeout instead of hanging.

export const HOST_NAME = 'com.orbelin.plugin';

// The host writes output reports of 64 bytes, the first being the report number.
export const MAX_REPORT_BYTES = 64;

// The readers the host can open; the others in getDevices() are listed only.
export const SUPPORTED_READERS = Object.freeze([
  Object.freeze({ vendorId: 0x0acd, productId: 0x3820, name: 'Augusta' }),
  Object.freeze({ vendorId: 0x0acd, productId: 0x4650, name: 'VP3350 (SRED)' }),
  Object.freeze({ vendorId: 0x0acd, productId: 0x4651, name: 'VP3350 (Non-SRED)' }),
]);

const DEFAULT_TIMEOUT_MS = 3000;

// A request that was answered by nothing stays in the queue, settled, until a later reply shows
// that the host is past it; this many at most, so a page that keeps writing into a closed reader
// does not grow the queue without end.
const MAX_SETTLED_WAITING = 256;

// The supported reader that a getDevices() entry is, or null. The host gives ids as decimal text.
export function supportedReader(device) {
  const vendorId = Number(device?.vendorId);
  const productId = Number(device?.productId);
  return SUPPORTED_READERS.find((r) => r.vendorId === vendorId && r.productId === productId) ?? null;
}

// Why `bytes` cannot be one output report, or null when it can: at most 64 whole numbers 0..255.
// The host itself would turn 256 into 0, -1 into 255 and 2.9 into 2, so nothing doubtful is sent.
export function reportProblem(bytes) {
  const isList = Array.isArray(bytes) || bytes instanceof Uint8Array;
  if (!isList) return 'the bytes must be an array or a Uint8Array';
  if (bytes.length > MAX_REPORT_BYTES) {
    return `${bytes.length} bytes are too many: a report holds at most ${MAX_REPORT_BYTES}`;
  }
  for (let i = 0; i < bytes.length; i += 1) {
    const b = bytes[i];
    if (!Number.isInteger(b) || b < 0 || b > 255) {
      return `byte ${i} is ${JSON.stringify(b) ?? String(b)}, not a whole number from 0 to 255`;
    }
  }
  return null;
}

function clientError(code, message) {
  const error = new Error(message);
  error.code = code;
  return error;
}

function defaultRuntime() {
  return globalThis.browser?.runtime ?? globalThis.chrome?.runtime;
}

// Connects to the host; the browser starts it. Options: `timeoutMs`, how long a request may wait
// for its reply; `runtime`, the extension runtime (chrome.runtime or browser.runtime by default).
export function connect({ timeoutMs = DEFAULT_TIMEOUT_MS, runtime = defaultRuntime() } = {}) {
  if (typeof runtime?.connectNative !== 'function') {
    throw clientError('unavailable', 'This page cannot use native messaging: it must be an ' +
      'extension page or service worker whose manifest asks for the "nativeMessaging" permission.');
  }
  const events = new EventTarget();
  const waiting = []; // requests in the order sent: { call, settle, timer, settled }
  let closedError = null; // why the port is closed; null while it is open
  let stopped = false; // EXIT sent: the host answers nothing any more

  const port = runtime.connectNative(HOST_NAME);

  function emit(type, fields) {
    const event = new Event(type);
    Object.assign(event, fields);
    events.dispatchEvent(event);
  }

  function noReplyError(call) {
    if (call === 'write') {
      return clientError('no-reply', 'The host did not answer write: no reader is open (it may ' +
        'have been unplugged, or a read or write failed). Call open() again.');
    }
    return clientError('no-reply', `The host did not answer ${call}.`);
  }

  function timeoutError(call) {
    if (call === 'write') {
      return clientError('no-reply', `No reply to write within ${timeoutMs} ms: no reader is ` +
        'open (it may have been unplugged, or a read or write failed). Call open() again.');
    }
    return clientError('timeout', `No reply to ${call} within ${timeoutMs} ms.`);
  }

  function finish(entry, outcome) {
    clearTimeout(entry.timer);
    if (entry.settled) return;
    entry.settled = true;
    entry.settle(outcome);
  }

  function dropSettledOverflow() {
    let settled = waiting.filter((e) => e.settled).length;
    for (let i = 0; i < waiting.length && settled > MAX_SETTLED_WAITING;) {
      if (waiting[i].settled) {
        waiting.splice(i, 1);
        settled -= 1;
      } else {
        i += 1;
      }
    }
  }

  function onReply(message) {
    const index = waiting.findIndex((entry) => entry.call === message.call);
    if (index < 0) return; // answers a request that was given up and already passed
    const passed = waiting.splice(0, index + 1);
    const answered = passed.pop();
    for (const entry of passed) finish(entry, { error: noReplyError(entry.call) });
    finish(answered, { response: message.response });
  }

  port.onMessage.addListener((message) => {
    if (message === null || typeof message !== 'object' || typeof message.call !== 'string') return;
    if (message.call === 'receive') {
      if (Array.isArray(message.response)) emit('receive', { bytes: Uint8Array.from(message.response) });
      return;
    }
    onReply(message);
  });

  function close(error, browserText) {
    if (closedError) return;
    closedError = error;
    for (const entry of waiting.splice(0)) finish(entry, { error });
    emit('disconnect', { error: browserText });
  }

  port.onDisconnect.addListener(() => {
    // Reading lastError here also keeps the browser from reporting it as unchecked.
    const text = runtime.lastError?.message ?? port.error?.message ?? 'The host disconnected.';
    close(clientError('disconnected', text), text);
  });

  function request(call, message, interpret) {
    if (closedError) return Promise.reject(closedError);
    if (stopped) {
      return Promise.reject(clientError('stopped',
        'The host was stopped with exit() and answers nothing more; connect again.'));
    }
    return new Promise((resolve, reject) => {
      const entry = { call, settled: false, timer: null };
      entry.settle = ({ error, response }) => {
        if (error) reject(error);
        else interpret(response, resolve, reject);
      };
      try {
        port.postMessage(message);
      } catch (error) {
        reject(clientError('disconnected', `Cannot send to the host: ${error.message}`));
        return;
      }
      entry.timer = setTimeout(() => {
        finish(entry, { error: timeoutError(call) });
        dropSettledOverflow();
      }, timeoutMs);
      waiting.push(entry);
    });
  }

  function status(call) {
    return (response, resolve, reject) => {
      if (response && typeof response.success === 'string') resolve(response);
      else reject(clientError('host-error', response?.error ?? `Unexpected reply to ${call}.`));
    };
  }

  return {
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    get connected() {
      return closedError === null;
    },

    // { version, major, minor, patch, build, platform }
    getVersion() {
      return request('getVersion', { call: 'getVersion' }, (r, resolve) => resolve(r));
    },

    // Every HID device: [{ manufacturerName, productId, productName, vendorId }], ids as decimal
    // text; an empty list when there is none.
    getDevices() {
      return request('getDevices', { call: 'getDevices' }, (r, resolve) => resolve(r ?? []));
    },

    // Opens the first supported reader attached; { success, vendorId, productId }.
    open() {
      return request('open', { call: 'open' }, status('open'));
    },

    // Writes one output report; the first byte is the report number (0 for readers without).
    // Resolves with { success: "Sent" }.
    write(bytes) {
      const problem = reportProblem(bytes);
      if (problem) return Promise.reject(clientError('invalid-bytes', `Not written: ${problem}.`));
      return request('write', { call: 'write', data: Array.from(bytes) }, status('write'));
    },

    // Stops the host's worker; it never answers this or anything after it.
    exit() {
      if (closedError) return Promise.reject(closedError);
      stopped = true;
      try {
        port.postMessage({ call: 'EXIT' });
      } catch (error) {
        return Promise.reject(clientError('disconnected', `Cannot send to the host: ${error.message}`));
      }
      return Promise.resolve();
    },

    // Closes the port; the browser then ends the host.
    disconnect() {
      if (closedError) return;
      port.disconnect();
      close(clientError('disconnected', 'Disconnected by the page.'), null);
    },
  };
}
