// volmik trace's figures beside their floors: looks a second and the edge time error against
// the simulator's own trace, on a local pseudo-terminal and on an RFC 2217 port, beside the web
// lab's scope strip on the same square wave; then what a long trace costs (its files, and the
// tool's resident memory over the run). Each program runs as users run it, as its own process.
// usage: node bench/tools/trace_bench.js BIN_DIR [--seconds S] [--minutes M]
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const { execFileSync, spawn } = require('child_process');
const { createRequire } = require('module');
const testsDir = path.join(__dirname, '..', '..', 'tests', 'serve');
const need = createRequire(path.join(testsDir, 'package.json'));
const WebSocket = need('ws');
const lab = require(path.join(testsDir, 'lab_processes'));

const [binDir, ...rest] = process.argv.slice(2);
if (!binDir) {
  console.error('usage: node bench/tools/trace_bench.js BIN_DIR [--seconds S] [--minutes M]');
  process.exit(2);
}
const option = (name, fallback) => { const i = rest.indexOf(name); return i >= 0 ? Number(rest[i + 1]) : fallback; };
const seconds = option('--seconds', 10);
const minutes = option('--minutes', 10);
const sim = path.join(binDir, 'volmik-sim');
const tool = path.join(binDir, 'volmik');
const serve = path.join(binDir, 'volmik-serve');
const sleeper = path.join(binDir, 'bench_trace_sleep');
const HIGH_MS = 12.4;
const LOW_MS = 7.6;
const WAVE = `squarewave,high=${HIGH_MS},low=${LOW_MS}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;  // CLOCK_MONOTONIC, as libuv reads it

function quantile(values, q) {
  const s = values.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}
const fmt = (ms) => `${ms.toFixed(3)} ms`;
const row = (what, value, floor) => console.log(`${what.padEnd(52)} ${value.padStart(34)}   ${floor}`);

// The simulator's trace clock on CLOCK_MONOTONIC: a DTR switch sent straight to a spare device,
// its trace time taken as the middle of the round trip; the shortest of 40 wins.
async function calibrate(map, trace, device) {
  const port = Number(fs.readFileSync(map, 'utf8').match(new RegExp(`${device} = rfc2217://127.0.0.1:(\\d+)`))[1]);
  const socket = net.connect(port, '127.0.0.1');
  socket.setNoDelay(true);
  await new Promise((r) => socket.once('connect', r));
  let best = null;
  for (let i = 0; i < 40; ++i) {
    const value = i % 2 ? 9 : 8;  // DTR off, on
    const got = new Promise((r) => socket.once('data', r));
    const sent = monotonicMs();
    socket.write(Buffer.from([255, 250, 44, 5, value, 255, 240]));
    await got;
    const back = monotonicMs();
    await sleep(5);
    const events = lab.traceEvents(trace, device, 'dtr');
    const e = events[events.length - 1];
    if (!best || back - sent < best.rtt) best = { rtt: back - sent, offset: (sent + back) / 2 - e.t_us / 1000 };
  }
  socket.destroy();
  return best;  // monotonic ms = t_us / 1000 + offset
}

function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;  // utime + stime, in clock ticks of 10 ms
}

// Runs volmik with args to its end; resolves with its stdout and, sampled every sampleMs when
// asked, its resident memory (KiB) and processor share (one core = 100 %).
function runTool(args, env, sampleMs = 0) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const rss = [];
    const cpu = [];
    const take = () => {
      try {
        rss.push(Number(fs.readFileSync(`/proc/${child.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]));
        cpu.push([monotonicMs(), cpuSeconds(child.pid)]);
      } catch (e) { /* ended */ }
    };
    const timer = sampleMs ? setInterval(take, sampleMs) : null;
    if (sampleMs) setTimeout(take, 1000);
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => {
      if (timer) clearInterval(timer);
      const share = cpu.length > 1
        ? (cpu[cpu.length - 1][1] - cpu[0][1]) / ((cpu[cpu.length - 1][0] - cpu[0][0]) / 1000) * 100 : 0;
      if (code !== 0) reject(new Error(`volmik ${args.join(' ')}: ${code}: ${err}`));
      else resolve({ out, rss, share });
    });
  });
}

// The VCD's DSR edges as [monotonic ms, level], from its comment's time 0.
function vcdEdges(file) {
  const text = fs.readFileSync(file, 'utf8');
  const t0 = Number(text.match(/time 0 is CLOCK_MONOTONIC (\d+\.\d+) s/)[1]) * 1000;
  const edges = [];
  let now = 0;
  for (const line of text.slice(text.indexOf('$enddefinitions')).split('\n')) {
    if (line.startsWith('#')) now = Number(line.slice(1)) / 1000;
    else if (now > 0 && (line === '0a' || line === '1a')) edges.push([t0 + now, Number(line[0])]);
  }
  return edges;
}

// Each edge seen beside the simulator's latest edge to that level before it: how late it was
// seen, and how far each on and off time is from the simulator's.
function edgeErrors(seen, truth) {
  const paired = [];
  for (const [when, level] of seen) {
    const before = truth.filter((e) => e[1] === level && e[0] <= when + 1);
    if (before.length) paired.push([when, before[before.length - 1][0]]);
  }
  const late = paired.map(([s, t]) => s - t);
  const times = [];
  for (let i = 1; i < paired.length; ++i) {
    times.push(Math.abs((paired[i][0] - paired[i - 1][0]) - (paired[i][1] - paired[i - 1][1])));
  }
  return { late, times, n: seen.length };
}

function showErrors(what, e, floor) {
  if (!e.times.length) return;
  if (e.late.length) {
    row(`${what}: edge seen after it went out`, `median ${fmt(quantile(e.late, 0.5))}  p99 ${fmt(quantile(e.late, 0.99))}`, floor);
  }
  row(`${what}: on/off time error (${e.times.length})`, `median ${fmt(quantile(e.times, 0.5))}  p99 ${fmt(quantile(e.times, 0.99))}`, floor);
}

const looksOf = (out) => Number(out.match(/looks \((\d+) a second\)/)[1]);

// A pseudo-terminal held open by a helper; resolves with its path and the helper.
function pseudoTerminal() {
  return new Promise((resolve) => {
    const holder = spawn('/usr/bin/python3', ['-c',
      'import os, pty, sys\nm, s = pty.openpty()\nprint(os.ttyname(s), flush=True)\nsys.stdin.read()'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
    holder.stdout.once('data', (d) => resolve({ path: String(d).trim(), holder }));
  });
}

// The scope strip's DSR edges of port 0 as a viewer receives them, on this clock (the lab's
// epoch taken from the message that came soonest after it was sent).
async function scopeStrip(map, ms) {
  const port = await lab.freePort();
  const server = await lab.startServe(serve, map, '127.0.0.1', port, ['COM2']);
  const token = new URL(server.viewer).searchParams.get('token');
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`, { origin: `http://127.0.0.1:${port}`, headers: { Cookie: `volmik_lab=${token}` } });
  const edges = [];
  let epoch = Infinity;
  socket.on('message', (d) => {
    const m = JSON.parse(d);
    if (m.t !== 'lines') return;
    epoch = Math.min(epoch, monotonicMs() - m.now);
    for (const [p, line, at, level] of m.edges) if (p === 0 && line === 0) edges.push([at, level]);
  });
  await new Promise((r, j) => { socket.once('open', r); socket.once('error', j); });
  await sleep(ms);
  socket.close();
  await lab.stop(server.child);
  return edges.map(([at, level]) => [at + epoch, level]);
}

async function main() {
  const dir = lab.folder('volmik-trace-bench-');
  process.env.VOLMIK_LOCK_DIR = dir;  // one program of the library at a time, in this folder
  const trace = path.join(dir, 'sim-trace');
  const s = await lab.startSim(sim, dir, [`COM1=${WAVE}`, `COM2=${WAVE}`, 'COM9=silent'], trace);
  const env = { VOLMIK_PORTS: s.map };
  const clock = await calibrate(s.map, trace, 'COM9');
  const truthOf = (device) => lab.traceEvents(trace, device, 'dsr').map((e) => [e.t_us / 1000 + clock.offset, e.value]);
  console.log(`volmik trace, ${seconds} s a figure; square wave ${HIGH_MS} ms on, ${LOW_MS} ms off; clocks tied within ${(clock.rtt / 2).toFixed(3)} ms`);

  const vcd = path.join(dir, 'trace.vcd');
  const network = await runTool(['trace', 'COM1', '--seconds', String(seconds), '--vcd', vcd], env);
  row('RFC 2217 port: looks a second', String(looksOf(network.out)), 'floor 10000 (a look every 0.1 ms)');
  showErrors('RFC 2217 port', edgeErrors(vcdEdges(vcd), truthOf('COM1')), 'floor 0.1 ms (a look)');

  const pts = await pseudoTerminal();
  const local = await runTool(['trace', pts.path, '--seconds', String(seconds), '--vcd', vcd], env);
  pts.holder.stdin.end();
  row('pseudo-terminal: looks a second', String(looksOf(local.out)), 'floor 10000 (a look every 0.1 ms)');
  row('pseudo-terminal: edge time error', 'none to time: a pty has no modem lines', '');

  if (fs.existsSync(serve)) {
    const strip = edgeErrors(await scopeStrip(s.map, seconds * 1000), truthOf('COM2'));
    strip.late = [];  // the lab's clock is tied to this one only to a message's delivery
    row('scope strip (volmik-serve): looks a second', '1000 (it polls every 1 ms)', 'floor 1000');
    showErrors('scope strip', strip, 'floor 1 ms (a poll)');
  }

  if (minutes > 0) {
    const csv = path.join(dir, 'trace.csv');
    const long = await runTool(['trace', 'COM1', '--seconds', String(minutes * 60), '--vcd', vcd, '--csv', csv], env, 5000);
    const edges = Number(long.out.match(/DSR (\d+)/)[1]);
    const kib = (f) => (fs.statSync(f).size / 1024).toFixed(0);
    row(`${minutes}-minute trace: DSR edges, looks a second`, `${edges}, ${looksOf(long.out)}`, `${(minutes * 60000 / (HIGH_MS + LOW_MS) * 2).toFixed(0)} edges`);
    row(`${minutes}-minute trace: VCD, CSV`, `${kib(vcd)} KiB, ${kib(csv)} KiB`, '');
    row(`${minutes}-minute trace: resident memory (KiB)`, `start ${long.rss[0]}  max ${Math.max(...long.rss)}  end ${long.rss[long.rss.length - 1]}`, 'flat');
    const floor = fs.existsSync(sleeper) ? execFileSync(sleeper, ['10'], { encoding: 'utf8' }).trim() : 'processor ?';
    row(`${minutes}-minute trace: processor (one core = 100 %)`, `${long.share.toFixed(1)} %`,
      `floor ${floor.split(' ')[1]} % (a bare sleep every 0.1 ms)`);
  }
  await lab.stop(s.child);
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
