// The web lab's figures, each beside its goal: click to line change at the device (also beside
// a network port that does not answer), input edge to lamp on the page, the pulse generator's
// steadiness beside a bare clock_nanosleep loop, and 100 WebSocket viewers, then as many as the
// cap lets in, watching 8 simulated ports.
// usage: node bench/serve/serve_bench.js BIN_DIR [--minutes M] [--clicks N]
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { createRequire } = require('module');
const testsDir = path.join(__dirname, '..', '..', 'tests', 'serve');
const need = createRequire(path.join(testsDir, 'package.json'));
const puppeteer = need('puppeteer-core');
const WebSocket = need('ws');
const lab = require(path.join(testsDir, 'lab_processes'));
const { quantile, calibrate, cpuTicks, rssKib } = require('./measure');

const [binDir, ...rest] = process.argv.slice(2);
const option = (name, fallback) => { const i = rest.indexOf(name); return i >= 0 ? Number(rest[i + 1]) : fallback; };
const minutes = option('--minutes', 2);
const clicks = option('--clicks', 300);
const sim = path.join(binDir, 'volmik-sim');
const serve = path.join(binDir, 'volmik-serve');
const sleeper = path.join(binDir, 'bench_serve_sleep');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function sd(values) {
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return Math.sqrt(values.reduce((a, b) => a + (b - mean) ** 2, 0) / values.length);
}
const row = (what, value, goal) => console.log(`${what.padEnd(58)} ${value.padStart(12)}   goal ${goal}`);

// extra: more ports for the server beside COM1 (a network port that does not answer).
async function latencies(extra = []) {
  const dir = lab.folder('volmik-serve-bench-');
  const trace = path.join(dir, 'trace');
  const s = await lab.startSim(sim, dir, ['COM1=loopback', 'COM9=loopback'], trace);
  const port = await lab.freePort();
  const server = await lab.startServe(serve, s.map, '127.0.0.1', port, ['COM1', ...extra]);
  const clock = await calibrate(s.map, trace, 'COM9');
  const browser = await lab.launchBrowser(puppeteer);
  const page = await browser.newPage();
  await page.goto(server.controller);
  await lab.waitFor('COM1', () => page.evaluate(() => document.querySelector('#port-0 .status')?.textContent === 'connected'));
  await page.evaluate(() => {
    window.lampTimes = [];
    const lamp = document.querySelector('#port-0 [data-lamp="dsr"]');
    new MutationObserver(() => window.lampTimes.push([performance.timeOrigin + performance.now(), lamp.getAttribute('aria-label')]))
      .observe(lamp, { attributes: true, attributeFilter: ['aria-label'] });
  });
  const clicked = [];
  for (let i = 0; i < clicks; ++i) {
    clicked.push(await page.evaluate(() => {
      const t = performance.timeOrigin + performance.now();
      document.querySelector('#port-0 [data-line="dtr"]').click();
      return t;
    }));
    await sleep(80 + Math.random() * 80);
  }
  await sleep(500);
  const lamps = await page.evaluate(() => window.lampTimes);
  const device = lab.traceEvents(trace, 'COM1', 'dtr').map((e) => e.t_us / 1000 + clock.offset);
  // The last len(clicked) switches are the clicks' (the first one or two are the open's).
  const atDevice = device.slice(-clicked.length);
  const clickToDevice = clicked.map((t, i) => atDevice[i] - t);
  // The loop-back plug moves DSR with DTR: each change of the DSR lamp after its device edge.
  const edgeToLamp = [];
  for (const t of atDevice) {
    const l = lamps.find(([at]) => at >= t);
    if (l) edgeToLamp.push(l[0] - t);
  }
  await browser.close();
  await lab.stop(server.child);
  await lab.stop(s.child);
  return { clickToDevice, edgeToLamp, missing: clicked.length - edgeToLamp.length, rtt: clock.rtt };
}

async function generator(intervalMs, seconds) {
  const dir = lab.folder('volmik-serve-bench-');
  const trace = path.join(dir, 'trace');
  const s = await lab.startSim(sim, dir, ['COM1=loopback'], trace);
  const port = await lab.freePort();
  const server = await lab.startServe(serve, s.map, '127.0.0.1', port, ['COM1']);
  const ws = await viewer(port, server.controller);
  await sleep(300);
  ws.socket.send(JSON.stringify({ t: 'generator', port: 0, on: true, ms: intervalMs }));
  const count = Math.floor(seconds * 1000 / intervalMs);
  const bare = lab.start([sleeper, String(intervalMs), String(count)], {}, (lines) => lines.some((l) => l.startsWith('mean_ms')), seconds * 1000 + 20000);
  const { lines } = await bare;
  ws.socket.send(JSON.stringify({ t: 'generator', port: 0, on: false, ms: intervalMs }));
  await sleep(200);
  const times = lab.traceEvents(trace, 'COM1', 'dtr').map((e) => e.t_us / 1000);
  const intervals = times.slice(3).map((t, i) => t - times[i + 2]).filter((d) => d < intervalMs * 1.9);
  ws.socket.close();
  await lab.stop(server.child);
  await lab.stop(s.child);
  const bareSd = Number(lines.find((l) => l.startsWith('mean_ms')).split(' ')[3]);
  return { sd: sd(intervals), mean: intervals.reduce((a, b) => a + b, 0) / intervals.length, n: intervals.length, bareSd };
}

// A WebSocket client as a browser of that link would be: its cookie, the server's Origin.
async function viewer(port, link) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`, { origin: `http://127.0.0.1:${port}`, headers: { Cookie: lab.sessionCookie(link) } });
  const v = { socket, ports: [], refused: 0 };
  socket.on('message', (d) => {
    const m = JSON.parse(d);
    if (m.t === 'lines') for (const p of m.ports) v.ports[p.port] = p;
    if (m.t === 'refused') v.refused += 1;
  });
  await new Promise((r, j) => { socket.once('open', r); socket.once('error', j); });
  return v;
}

async function viewers(count, ms) {
  const dir = lab.folder('volmik-serve-bench-');
  const trace = path.join(dir, 'trace');
  const devices = [];
  for (let i = 1; i <= 4; ++i) devices.push(`COM${i}=loopback`);
  for (let i = 5; i <= 8; ++i) devices.push(`COM${i}=squarewave,high=${30 + 10 * i},low=50`);
  const s = await lab.startSim(sim, dir, devices, trace);
  const port = await lab.freePort();
  const names = devices.map((d) => d.split('=')[0]);
  const server = await lab.startServe(serve, s.map, '127.0.0.1', port, names);
  const pid = server.child.pid;
  const teacher = await viewer(port, server.controller);
  const watching = [];
  for (let i = 0; i < count; ++i) watching.push(await viewer(port, server.viewer));
  // One more is beyond the cap when the teacher and the viewers fill it.
  const beyond = await viewer(port, server.viewer).then((v) => { v.socket.close(); return 'let in'; },
    (err) => (/503/.test(String(err)) ? '503' : String(err)));
  await sleep(1000);
  teacher.socket.send(JSON.stringify({ t: 'generator', port: 0, on: true, ms: 100 }));
  teacher.socket.send(JSON.stringify({ t: 'generator', port: 1, on: true, ms: 50 }));
  const rtsBefore = ['COM3', 'COM4'].map((d) => lab.traceEvents(trace, d, 'rts').length);
  const rssStart = rssKib(pid);
  const cpuStart = cpuTicks(pid);
  const wallStart = performance.now();
  // The teacher flips RTS on COM3 and COM4 every 100 ms: control messages that must all arrive.
  let sent = 0;
  const end = Date.now() + ms;
  while (Date.now() < end) {
    teacher.socket.send(JSON.stringify({ t: 'toggle', port: 2 + (sent % 2), line: 'rts' }));
    sent += 1;
    await sleep(100);
  }
  const cpu = (cpuTicks(pid) - cpuStart) / 100 / ((performance.now() - wallStart) / 1000) * 100;
  const rssEnd = rssKib(pid);
  teacher.socket.send(JSON.stringify({ t: 'generator', port: 0, on: false, ms: 100 }));
  teacher.socket.send(JSON.stringify({ t: 'generator', port: 1, on: false, ms: 50 }));
  await sleep(1500);
  const rtsEvents = ['COM3', 'COM4'].map((d) => lab.traceEvents(trace, d, 'rts'));
  const arrived = rtsEvents[0].length - rtsBefore[0] + rtsEvents[1].length - rtsBefore[1];
  // Every viewer's lamps of the lines that stand still now: the loop-backs' DTR, RTS, DSR and CTS.
  const truth = teacher.ports;
  let wrong = 0;
  for (const v of watching) {
    for (let p = 0; p < 4; ++p) {
      for (const line of ['dtr', 'rts', 'dsr', 'cts']) if (!v.ports[p] || v.ports[p][line] !== truth[p][line]) wrong += 1;
    }
  }
  const finalRts = rtsEvents.map((e) => e[e.length - 1].value === 1);
  if (truth[2].rts !== finalRts[0] || truth[3].rts !== finalRts[1]) wrong += 1;
  for (const v of [teacher, ...watching]) v.socket.close();
  await lab.stop(server.child);
  await lab.stop(s.child);
  return { cpu, rssStart, rssEnd, sent, arrived, wrong, refused: teacher.refused, beyond };
}

(async () => {
  console.log(`volmik-serve benchmark, ${new Date().toISOString()}, ${require('os').cpus().length} cores, load ${require('os').loadavg()[0].toFixed(1)}`);
  const l = await latencies();
  row(`click to line change at the device, median (${l.clickToDevice.length} clicks)`, `${quantile(l.clickToDevice, 0.5).toFixed(2)} ms`, '<= 5 ms');
  row('click to line change at the device, p99', `${quantile(l.clickToDevice, 0.99).toFixed(2)} ms`, '<= 20 ms');
  row(`input edge at the device to the lamp on the page, p99 (median ${quantile(l.edgeToLamp, 0.5).toFixed(1)})`, `${quantile(l.edgeToLamp, 0.99).toFixed(2)} ms`, '<= 60 ms');
  console.log(`  (clock alignment: round trip ${l.rtt.toFixed(3)} ms; ${l.missing} lamp changes not seen)`);
  // Beside a network port that does not answer, tried again every second.
  const dead = await lab.startDeadTarget();
  const d = await latencies([dead.target]);
  await lab.stop(dead.child);
  row(`beside a dead network port: click to device, median (${d.clickToDevice.length} clicks)`, `${quantile(d.clickToDevice, 0.5).toFixed(2)} ms`, '<= 5 ms');
  row('beside a dead network port: click to device, p99', `${quantile(d.clickToDevice, 0.99).toFixed(2)} ms`, '<= 20 ms');
  row('beside a dead network port: click to device, slowest', `${Math.max(...d.clickToDevice).toFixed(2)} ms`, '<= 50 ms');
  for (const interval of [10, 100]) {
    const g = await generator(interval, interval === 10 ? 20 : 40);
    row(`generator at ${interval} ms: flip interval sd (mean ${g.mean.toFixed(3)}, ${g.n} flips)`, `${g.sd.toFixed(3)} ms`, interval === 10 ? '<= 0.15 ms' : '-');
    row(`  bare clock_nanosleep loop at ${interval} ms, same run: sd`, `${g.bareSd.toFixed(3)} ms`, '(floor)');
  }
  // The pin-test program's generator (a window timer), by its own benchmark, in this run.
  const vindrelBench = path.join(binDir, 'vindrel_bench');
  if (fs.existsSync(vindrelBench)) {
    try {
      const out = execFileSync(vindrelBench, ['generator'], { encoding: 'utf8', timeout: 300000, stdio: ['ignore', 'pipe', 'ignore'] });
      for (const interval of [10, 100]) {
        const line = out.split('\n').find((l) => new RegExp(`generator setting\\s+${interval} ms`).test(l));
        const m = line && line.match(/ sd ([\d.]+) ms/);
        if (m) row(`  vindrel's generator (window timer, then the clock) at ${interval} ms, same run: sd`, `${Number(m[1]).toFixed(3)} ms`, '(beside)');
      }
    } catch (err) {
      console.log(`  (vindrel_bench generator did not run: ${err.message.split('\n')[0]})`);
    }
  }
  const v = await viewers(100, minutes * 60000);
  row(`100 viewers, 8 ports, ${minutes} min: server CPU (one core = 100 %)`, `${v.cpu.toFixed(1)} %`, '<= 20 %');
  row('  resident memory at start / end', `${(v.rssStart / 1024).toFixed(1)} / ${(v.rssEnd / 1024).toFixed(1)} MiB`, 'flat');
  row('  control messages sent / carried out at the device', `${v.sent} / ${v.arrived}`, 'all');
  row('  viewers\' lamp states wrong at the end', `${v.wrong}`, '0');
  // The cap: the teacher and 499 viewers are its 500 connections.
  const c = await viewers(499, minutes * 60000);
  row(`500 browsers (the cap: a teacher, 499 viewers), ${minutes} min: server CPU`, `${c.cpu.toFixed(1)} %`, '-');
  row('  resident memory at start / end', `${(c.rssStart / 1024).toFixed(1)} / ${(c.rssEnd / 1024).toFixed(1)} MiB`, 'flat');
  row('  control messages sent / carried out at the device', `${c.sent} / ${c.arrived}`, 'all');
  row('  viewers\' lamp states wrong at the end', `${c.wrong}`, '0');
  row('  one browser more', c.beyond, '503');
  process.exit(0);
})().catch((err) => { console.error(err); process.exit(1); });
