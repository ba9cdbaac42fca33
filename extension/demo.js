// The demo page: the host's version, the HID devices with the supported readers marked, Open, a
// hex field to write, the reports received, and errors in plain words.
import { connect, reportProblem, supportedReader } from './orbelin.js';

const $ = (id) => document.getElementById(id);
const extensionId = globalThis.chrome?.runtime?.id ?? '';
const registerHint = `orbelin-register register --extension-id ${extensionId}`;

let plugin = null;
let answered = false; // whether the host of this connection has answered anything yet

const listHint = 'Run "orbelin-register list" to see what is registered and what is wrong with it';

// What the browser's and the host's texts mean for the person at the page. One browser text can
// have more than one cause; the words name them all, most likely first, and what to run for each.
function plainWords(error) {
  const text = error?.message ?? String(error);
  // The Chromium family's text for no manifest, and also for a manifest whose host file is gone.
  if (/native messaging host not found/i.test(text)) {
    return 'The browser found no Orbelin plugin to start: either it is not registered for this ' +
      'browser, or the program its registration names is gone (uninstalled or moved). ' +
      `${listHint}: for "host missing", reinstall it; otherwise run: ${registerHint}`;
  }
  if (/native messaging host is forbidden/i.test(text)) {
    return `The Orbelin plugin is registered, but this extension may not use it. Run: ${registerHint}`;
  }
  // Firefox says this for a host that is not registered and for one this extension may not use.
  if (/no such native application/i.test(text)) {
    return 'The Orbelin plugin is not registered for this browser, or not for this extension. ' +
      `Install it, then run: ${registerHint}`;
  }
  // Firefox's text for a manifest whose host file is gone or cannot be run.
  if (/an unexpected error occurred/i.test(text)) {
    return 'The browser could not start the Orbelin plugin: the program its registration names is ' +
      `gone or not executable. ${listHint}, then reinstall it (or unregister).`;
  }
  // A host that ends, or that the browser cannot talk to, before its first answer was most often
  // never started: the Chromium family meets a host file it cannot run as an exit or as a broken
  // pipe, whichever comes first.
  const ended = /native host has exited/i.test(text) || text === 'The host disconnected.';
  const broken = /error when communicating with the native messaging host/i.test(text);
  if ((ended || broken) && !answered) {
    return 'The Orbelin plugin ended before it answered: most often the program its registration ' +
      `names cannot be run (not executable). ${listHint}, then reinstall it.`;
  }
  // The Chromium family's text for a host that ended; Firefox gives none, and the client says this.
  if (ended) return 'The Orbelin plugin stopped. Press "Connect again" to start it anew.';
  if (broken) {
    return 'The browser could not understand what the Orbelin plugin sent and closed the ' +
      'connection. Press "Connect again" to start it anew.';
  }
  if (/failed to start native messaging host/i.test(text)) {
    return 'The browser could not start the Orbelin plugin: the program its registration names is ' +
      `gone or not executable. ${listHint}, then reinstall it (or unregister).`;
  }
  if (error?.code === 'no-reply' && /write/.test(text)) {
    return 'The reader did not answer: it is not open any more (was it unplugged?). Press Open and try again.';
  }
  if (text === 'Unable to open device') {
    return 'No supported card reader could be opened. The likely causes, most likely first: no access ' +
      'to it (on Linux: the udev rule is missing, or you have no session at the seat); another ' +
      'program has it open; it is not plugged in. The Orbelin plugin\'s log gives the reason.';
  }
  if (text === 'Unable to write') {
    return 'The reader refused the report and was closed. Press Open and try again.';
  }
  if (error?.code === 'invalid-bytes') return text;
  if (error?.code === 'timeout') return 'The Orbelin plugin did not answer in time.';
  return text;
}

function showError(error) {
  $('error').hidden = false;
  $('error-words').textContent = plainWords(error);
  const text = error?.message ?? String(error);
  $('error-text').textContent = plainWords(error) === text ? '' : `Message: ${text}`;
}

function clearError() {
  $('error').hidden = true;
}

function setConnection(connected, text) {
  const state = $('connection');
  state.textContent = text;
  state.className = `state ${connected ? 'connected' : 'disconnected'}`;
  $('connect').hidden = connected;
  $('disconnect').hidden = !connected;
  for (const id of ['refresh', 'open', 'write']) $(id).disabled = !connected;
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');
}

// "00 02 0a", "00020a" or "0x00, 0x02": whole bytes only.
function parseHex(text) {
  const digits = text.replace(/0x/gi, '').replace(/[\s,]/g, '');
  if (!/^[0-9a-f]*$/i.test(digits)) throw new Error('Only hex digits (0-9, a-f) and spaces, please.');
  if (digits.length % 2 !== 0) throw new Error('An odd number of hex digits: every byte needs two.');
  const bytes = [];
  for (let i = 0; i < digits.length; i += 2) bytes.push(parseInt(digits.slice(i, i + 2), 16));
  const problem = reportProblem(bytes);
  if (problem) throw new Error(`Not written: ${problem}.`);
  return bytes;
}

function showDevices(devices) {
  const body = $('devices').tBodies[0];
  body.replaceChildren();
  for (const device of devices) {
    const reader = supportedReader(device);
    const row = body.insertRow();
    if (reader) row.className = 'supported';
    const vendor = Number(device.vendorId), product = Number(device.productId);
    const cells = [device.productName, device.manufacturerName,
      `0x${vendor.toString(16).padStart(4, '0')}`, `0x${product.toString(16).padStart(4, '0')}`,
      reader ? `✓ ${reader.name}` : ''];
    for (const text of cells) row.insertCell().textContent = text;
  }
  $('no-devices').hidden = devices.length > 0;
}

function addReport(bytes) {
  const item = document.createElement('li');
  const time = document.createElement('time');
  time.textContent = new Date().toLocaleTimeString();
  const data = document.createElement('code');
  data.className = 'bytes';
  data.textContent = hex(bytes);
  item.append(time, data);
  $('received').prepend(item);
}

async function refreshDevices() {
  try {
    showDevices(await plugin.getDevices());
  } catch (error) {
    showError(error);
  }
}

function start() {
  clearError();
  try {
    plugin = connect();
  } catch (error) {
    setConnection(false, 'Not available');
    showError(error);
    return;
  }
  setConnection(true, 'Connected');
  $('open-status').textContent = 'Not open';
  // An earlier host's version is no answer of this one.
  $('version').textContent = '–';
  answered = false;
  plugin.addEventListener('receive', (event) => addReport(event.bytes));
  plugin.addEventListener('disconnect', (event) => {
    setConnection(false, 'Disconnected');
    $('open-status').textContent = 'Not open';
    if (event.error) showError(new Error(event.error));
  });
  plugin.getVersion()
    .then((v) => {
      answered = true;
      $('version').textContent = `${v.version} (${v.platform})`;
    })
    .catch(showError);
  refreshDevices();
}

$('extension-id').textContent = extensionId;
$('connect').addEventListener('click', start);
$('disconnect').addEventListener('click', () => plugin.disconnect());
$('refresh').addEventListener('click', () => { clearError(); refreshDevices(); });

$('open').addEventListener('click', async () => {
  clearError();
  try {
    const opened = await plugin.open();
    const reader = supportedReader(opened);
    $('open-status').textContent = `Open: ${reader ? reader.name : 'reader'} (product id ${opened.productId})`;
  } catch (error) {
    $('open-status').textContent = 'Not open';
    showError(error);
  }
});

$('write-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  clearError();
  $('write-status').textContent = '';
  let bytes;
  try {
    bytes = parseHex($('hex').value);
  } catch (error) {
    showError(error);
    return;
  }
  $('write-status').textContent = 'Writing…';
  try {
    await plugin.write(bytes);
    $('write-status').textContent = `Sent ${bytes.length} bytes`;
  } catch (error) {
    $('write-status').textContent = 'Not sent';
    if (error.code === 'no-reply' || error.message === 'Unable to write') $('open-status').textContent = 'Not open';
    showError(error);
  }
});

start();
