// Processes of the real-browser tests: the virtual reader, chromium or firefox, and the hosts the
// browser starts. Every process is started here and ended by its own id.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';

// Polls `probe` until it gives a truthy value; fails naming `what` after `timeoutMs`.
export async function waitFor(what, probe, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Keeps every line a stream gives, for waiting on and for the failure report.
export function collectLines(stream, sink) {
  const lines = [];
  readline.createInterface({ input: stream }).on('line', (line) => {
    lines.push(line);
    if (sink) sink(line);
  });
  return lines;
}

// The virtual reader serving the bus on `socket`; resolves once it listens.
export async function startVirtualReader(executable, socket) {
  const child = spawn(executable, ['--socket', socket], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = collectLines(child.stdout);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  await waitFor('the virtual reader to listen', () => lines.includes(`ready ${socket}`));
  return {
    lines,
    // Sends one command line and waits for the line that answers it.
    async command(text, answer) {
      const from = lines.length;
      child.stdin.write(`${text}\n`);
      return waitFor(`"${answer}" after "${text}"`,
        () => lines.slice(from).find((line) => line.startsWith(answer)));
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end();
      await exited;
    },
  };
}

// A browser with its own process group, so that ending it by its id ends its helpers too.
// Resolves with the endpoint that it announces on stderr (`announcement` and the address) once
// it listens. The hosts it starts get ORBELIN_LOG_WAIT_MS: their lines wait for a browser that
// lags in passing them on as long as a step waits, since the steps read them and a line dropped
// on a loaded machine would fail one by chance.
async function startBrowser(name, announcement, executable, args, env) {
  const child = spawn(executable, args, {
    env: { ...env, ORBELIN_LOG_WAIT_MS: '10000' }, detached: true, stdio: ['ignore', 'ignore', 'pipe'],
  });
  const stderr = collectLines(child.stderr, (line) => {
    if (process.env.ORBELIN_TEST_VERBOSE) console.error(`[${name}] ${line}`);
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const endpoint = await waitFor(`${name} to announce "${announcement}"`, () => {
    if (child.exitCode !== null) throw new Error(`${name} exited: ${stderr.slice(-20).join('\n')}`);
    const line = stderr.find((l) => l.startsWith(announcement));
    return line?.slice(announcement.length);
  }, 60_000);
  return {
    child,
    stderr,
    endpoint,
    exited,
    kill() {
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    },
  };
}

// Chromium, with its DevTools endpoint.
export const startChromium = (executable, args, env) =>
  startBrowser('chromium', 'DevTools listening on ', executable, args, env);

// Firefox, with its WebDriver BiDi endpoint.
export const startFirefox = (executable, args, env) =>
  startBrowser('firefox', 'WebDriver BiDi listening on ', executable, args, env);

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`);
  } catch {
    return null; // gone, or not ours to read
  }
}

// Hosts started for this test: the host executable whose environment names this test's bus
// socket (the browser passes its environment on whole). Other tests' hosts use other sockets.
export function hostProcesses(hostPath, socket) {
  const marker = `ORBELIN_HID_SIM=${socket}`;
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const cmdline = readProc(entry, 'cmdline');
    if (!cmdline) continue;
    const argv = cmdline.toString().split('\0').filter((a, i, all) => i < all.length - 1 || a !== '');
    if (argv[0] !== hostPath) continue;
    const environ = readProc(entry, 'environ');
    if (!environ || !environ.toString().split('\0').includes(marker)) continue;
    const state = readProc(entry, 'stat')?.toString().split(') ')[1]?.[0];
    if (state === 'Z') continue; // ended, waiting for the browser to collect it
    found.push({ pid: Number(entry), argv });
  }
  return found;
}
