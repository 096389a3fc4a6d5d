// The processes a web lab test or benchmark runs: the simulator and volmik-serve, each in a
// folder of its own, stopped again however the script ends.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const running = new Set();
const folders = new Set();

function stopAll() {
  for (const child of running) {
    try { child.kill('SIGKILL'); } catch (e) { /* gone */ }
  }
  running.clear();
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true });
  folders.clear();
}
process.on('exit', stopAll);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(1));

function folder(prefix) {
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), prefix));
  folders.add(dir);
  return dir;
}

// Starts argv and resolves once a stdout line matches done(lines) (true), with every line
// read so far; rejects when it ends first or after timeoutMs.
function start(argv, env, done, timeoutMs = 15000) {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(child);
    const lines = [];
    let buffered = '';
    let settled = false;
    const timer = setTimeout(() => { if (!settled) { settled = true; reject(new Error(`${argv[0]} did not start: ${lines.join(' | ')}`)); } }, timeoutMs);
    child.stdout.on('data', (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        lines.push(buffered.slice(0, nl));
        buffered = buffered.slice(nl + 1);
      }
      if (!settled && done(lines)) { settled = true; clearTimeout(timer); resolve({ child, lines }); }
    });
    // What it says on stderr, kept (the first 64 KiB) for the test to read.
    child.stderrText = '';
    child.stderr.on('data', (d) => {
      if (child.stderrText.length < 65536) child.stderrText += d;
      if (process.env.VOLMIK_TEST_VERBOSE) process.stderr.write(d);
    });
    child.on('exit', (code) => {
      running.delete(child);
      if (!settled) { settled = true; clearTimeout(timer); reject(new Error(`${argv[0]} ended (${code}): ${lines.join(' | ')}`)); }
    });
  });
}

// SIGTERM, then SIGKILL after 3 s; resolves with its exit status once it has ended (null
// when a signal ended it).
function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve(child.exitCode);
    const kill = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', (code) => { clearTimeout(kill); running.delete(child); resolve(code); });
    child.kill('SIGTERM');
  });
}

// volmik-sim with devices ["COM1=loopback", ...]; the same mapFile on a restart.
async function startSim(simPath, dir, devices, trace) {
  const map = path.join(dir, 'ports');
  const { child } = await start([simPath, '--port-map', map, '--trace', trace, ...devices], {},
    (lines) => lines.includes('ready'));
  return { child, map, trace };
}

function freePort(address = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, address, () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// volmik-serve on address:port with the access links (started through prefix, such as
// prlimit and its options, when given); resolves with them.
async function startServe(servePath, mapFile, address, port, args, prefix = []) {
  const { child, lines } = await start([...prefix, servePath, '--listen', `${address}:${port}`, '--admin', ...args],
    { VOLMIK_PORTS: mapFile }, (ls) => ls.some((l) => l.startsWith('admin link:')));
  const link = (role) => lines.find((l) => l.startsWith(`${role} link:`)).split(/\s+/).pop();
  return { child, viewer: link('viewer'), controller: link('controller'), admin: link('admin') };
}

// The Cookie header a browser sends once it has opened an access link: the lab's cookie is
// named after the server's port.
function sessionCookie(link, token = new URL(link).searchParams.get('token')) {
  return `volmik_lab_${new URL(link).port}=${token}`;
}

// A network port's server that never answers, as a Pi switched off: a listener whose one place
// in its queue is taken and that accepts nothing, so that a connect waits for its time-out.
// Resolves with its process and its rfc2217:// target.
async function startDeadTarget() {
  const script = [
    'import socket, time',
    's = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)',
    'c = socket.create_connection(s.getsockname())',
    'print(s.getsockname()[1], flush=True); time.sleep(600)'].join('\n');
  const { child, lines } = await start(['python3', '-c', script], {}, (ls) => ls.length > 0);
  return { child, target: `rfc2217://127.0.0.1:${lines[0]}` };
}

// The trace's events of one device and kind, in order.
function traceEvents(file, device, event) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    .filter((e) => e.device === device && e.event === event);
}

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  return null;
}

// Debian's chromium, headless, with a fresh profile; no sandbox only where root needs that.
async function launchBrowser(puppeteer) {
  const executablePath = chromiumPath();
  if (!executablePath) throw new Error('chromium is not on PATH');
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${folder('volmik-chromium-')}`, '--lang=en-US'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath, args, headless: true, defaultViewport: { width: 1280, height: 900 } });
}

async function waitFor(what, fn, timeoutMs = 10000, everyMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

module.exports = {
  folder, start, stop, startSim, startServe, startDeadTarget, freePort, sessionCookie, traceEvents, launchBrowser,
  waitFor, stopAll,
};
