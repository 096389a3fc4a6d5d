// The class hub's figures, each beside its goal: 16 benches (each its own volmik-sim and
// volmik-serve, on an address of its own in the loopback range) and 100 WebSocket viewers on
// the class page for 2 minutes, with headless chromium watching every tile's lamps: the hub's
// CPU and resident memory, an input edge at a bench to its lamp on the class page, each
// bench's own CPU without and with the hub, the tiles each viewer got a second, and every
// viewer's lamps at the end.
// usage: node bench/serve/class_bench.js BIN_DIR [--minutes M] [--benches N] [--viewers V]
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');
const testsDir = path.join(__dirname, '..', '..', 'tests', 'serve');
const need = createRequire(path.join(testsDir, 'package.json'));
const puppeteer = need('puppeteer-core');
const WebSocket = need('ws');
const lab = require(path.join(testsDir, 'lab_processes'));
const { sleep, quantile, calibrate, cpuTicks, rssKib } = require('./measure');

const [binDir, ...rest] = process.argv.slice(2);
const option = (name, fallback) => { const i = rest.indexOf(name); return i >= 0 ? Number(rest[i + 1]) : fallback; };
const minutes = option('--minutes', 2);
const benchCount = option('--benches', 16);
const viewerCount = option('--viewers', 100);
const sim = path.join(binDir, 'volmik-sim');
const serve = path.join(binDir, 'volmik-serve');
const row = (what, value, goal) => console.log(`${what.padEnd(62)} ${value.padStart(14)}   goal ${goal}`);
const ticks = () => performance.now();
const cpuOf = (pids, from, wallFrom) => pids.map((pid, i) => (cpuTicks(pid) - from[i]) / 100 / ((ticks() - wallFrom) / 1000) * 100);

// A bench: COM1 a slow square wave on DSR (the input edges, 1.5 s or so a period, each bench
// its own), COM2 a loop-back plug whose DTR the teacher switches, COM9 the clock's spare
// device; its server on 127.0.1.N.
async function startBench(i) {
  const dir = lab.folder(`volmik-class-bench-${i}-`);
  const map = path.join(dir, 'ports');
  const trace = path.join(dir, 'trace');
  const s = await lab.start([sim, '--port-map', map, '--trace', trace, `COM1=squarewave,high=${600 + 13 * i},low=900`,
    'COM2=loopback', 'COM9=loopback'], {}, (l) => l.includes('ready'));
  const address = `127.0.1.${i}`;
  const { child, lines } = await lab.start([serve, '--listen', `${address}:8217`, 'COM1', 'COM2'],
    { VOLMIK_PORTS: map, VOLMIK_LOCK_DIR: dir, XDG_STATE_HOME: path.join(dir, 'state') },
    (ls) => ls.some((l) => l.startsWith('controller link:')));
  const controller = lines.find((l) => l.startsWith('controller link:')).split(/\s+/).pop();
  return { i, name: `bench${i}`, dir, map, trace, sim: s.child, serve: child, controller };
}

// A class page's WebSocket without the page: the tiles as they come.
async function viewer(port, token) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`, { origin: `http://127.0.0.1:${port}`, headers: { Cookie: `volmik_lab_${port}=${token}` } });
  const v = { socket, benches: [], tiles: 0, refused: 0, at: [], shortest: Infinity };
  socket.on('message', (d) => {
    const m = JSON.parse(d);
    if (m.t === 'class') for (const b of m.benches) v.benches[b.bench] = b;
    if (m.t === 'tiles') {
      v.tiles += 1;
      const now = performance.now();
      for (const b of m.benches) {
        v.benches[b.bench] = b;
        if (v.at[b.bench] !== undefined) v.shortest = Math.min(v.shortest, now - v.at[b.bench]);
        v.at[b.bench] = now;
      }
    }
    if (m.t === 'refused') v.refused += 1;
  });
  await new Promise((r, j) => { socket.once('open', r); socket.once('error', j); });
  return v;
}

(async () => {
  console.log(`volmik-serve --class benchmark, ${new Date().toISOString()}, ${require('os').cpus().length} cores, load ${require('os').loadavg()[0].toFixed(1)}; ${benchCount} benches, ${viewerCount} viewers, ${minutes} min`);
  const benches = [];
  for (let i = 1; i <= benchCount; ++i) benches.push(await startBench(i));
  const clocks = [];
  for (const b of benches) clocks.push(await calibrate(b.map, b.trace, 'COM9'));
  const benchPids = benches.map((b) => b.serve.pid);
  // Each bench alone, as it idles with its square wave.
  const aloneMs = Math.min(30000, minutes * 15000);
  let from = benchPids.map(cpuTicks);
  let wall = ticks();
  await sleep(aloneMs);
  const alone = cpuOf(benchPids, from, wall);

  const dir = lab.folder('volmik-class-hub-');
  const classFile = path.join(dir, 'class');
  fs.writeFileSync(classFile, benches.map((b) => `${b.name} ${b.controller}`).join('\n') + '\n');
  const port = await lab.freePort();
  const { child: hub, lines } = await lab.start([serve, '--listen', `127.0.0.1:${port}`, '--class', classFile],
    { VOLMIK_LOCK_DIR: dir, XDG_STATE_HOME: path.join(dir, 'state') }, (ls) => ls.some((l) => l.startsWith('controller link:')));
  const token = (role) => lines.find((l) => l.startsWith(`${role} link:`)).split('token=').pop();
  const teacher = await viewer(port, token('controller'));
  const watching = [];
  for (let i = 0; i < viewerCount; ++i) watching.push(await viewer(port, token('viewer')));
  const browser = await lab.launchBrowser(puppeteer);
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/?token=${token('viewer')}`);
  await lab.waitFor('every tile connected', () => page.evaluate((n) =>
    document.querySelectorAll('.tile .state').length === n &&
    [...document.querySelectorAll('.tile .state')].every((e) => e.textContent === 'connected'), benchCount), 30000);
  await page.evaluate(() => {
    window.lampTimes = [];
    document.querySelectorAll('.tile').forEach((tile, b) => {
      const lamp = tile.querySelector('.port[data-port="0"] [data-lamp="dsr"]');
      new MutationObserver(() => window.lampTimes.push([b, performance.timeOrigin + performance.now(), lamp.getAttribute('aria-label')]))
        .observe(lamp, { attributes: true, attributeFilter: ['aria-label'] });
    });
  });

  const hubPid = hub.pid;
  const rssStart = rssKib(hubPid);
  const hubFrom = cpuTicks(hubPid);
  from = benchPids.map(cpuTicks);
  wall = ticks();
  const tilesFrom = watching.map((v) => v.tiles);
  const dsrBefore = benches.map((b) => lab.traceEvents(b.trace, 'COM1', 'dsr').length);
  // The teacher switches COM2's DTR on one bench after another every 2 s: control messages
  // through the hub, which must all arrive.
  const dtrBefore = benches.map((b) => lab.traceEvents(b.trace, 'COM2', 'dtr').length);
  const end = Date.now() + minutes * 60000;
  let sent = 0;
  while (Date.now() < end) {
    teacher.socket.send(JSON.stringify({ t: 'toggle', bench: sent % benchCount, port: 1, line: 'dtr' }));
    sent += 1;
    await sleep(2000);
  }
  const seconds = (ticks() - wall) / 1000;
  const hubCpu = (cpuTicks(hubPid) - hubFrom) / 100 / seconds * 100;
  const withHub = cpuOf(benchPids, from, wall);
  const rssEnd = rssKib(hubPid);
  const tileRates = watching.map((v, i) => (v.tiles - tilesFrom[i]) / seconds);
  // The shortest gap between two updates of one tile, as any viewer received them.
  const shortestGap = Math.min(...watching.map((v) => v.shortest));
  await sleep(1500);

  const lamps = await page.evaluate(() => window.lampTimes);
  const edgeToLamp = [];
  let unseen = 0;
  let arrived = 0;
  benches.forEach((b, k) => { arrived += lab.traceEvents(b.trace, 'COM2', 'dtr').length - dtrBefore[k]; });
  benches.forEach((b, k) => {
    const edges = lab.traceEvents(b.trace, 'COM1', 'dsr').slice(dsrBefore[k]).map((e) => [e.t_us / 1000 + clocks[k].offset, e.value]);
    for (const [at, value] of edges) {
      const want = `DSR ${value ? '+12 V' : '\u221212 V'}`;
      const seen = lamps.find(([bench, t, label]) => bench === k && t >= at && label === want);
      if (seen) edgeToLamp.push(seen[1] - at); else unseen += 1;
    }
  });
  // Every viewer's lamps of the lines that stand still now (COM2's), against each bench's
  // device.
  let wrong = 0;
  benches.forEach((b, k) => {
    const dtr = lab.traceEvents(b.trace, 'COM2', 'dtr');
    const on = dtr.length > 0 && dtr[dtr.length - 1].value === 1;
    for (const v of watching) {
      const p = v.benches[k] && v.benches[k].ports[1];
      if (!p || p.dsr !== (on ? 1 : 0) || p.dtr !== on || p.cts !== 1 || p.rts !== true) wrong += 1;
    }
  });
  const median = (xs) => quantile(xs, 0.5);
  row(`hub CPU, ${benchCount} benches, ${viewerCount} viewers, ${minutes} min (one core = 100 %)`, `${hubCpu.toFixed(1)} %`, '<= 25 %');
  row('  hub resident memory at start / end', `${(rssStart / 1024).toFixed(1)} / ${(rssEnd / 1024).toFixed(1)} MiB`, 'flat');
  row(`input edge at a bench to its lamp on the class page, p99 (${edgeToLamp.length} edges)`, `${quantile(edgeToLamp, 0.99).toFixed(1)} ms`, '<= 100 ms');
  row('  the same, median', `${median(edgeToLamp).toFixed(1)} ms`, '-');
  row('  edges whose lamp change was not seen (two within one tile update)', `${unseen}`, '-');
  row('each bench\'s CPU without the hub, median / highest', `${median(alone).toFixed(2)} / ${Math.max(...alone).toFixed(2)} %`, '-');
  row('each bench\'s CPU with the hub, median / highest', `${median(withHub).toFixed(2)} / ${Math.max(...withHub).toFixed(2)} %`, '-');
  row('tile messages a second each viewer got, median / highest', `${median(tileRates).toFixed(2)} / ${Math.max(...tileRates).toFixed(2)}`, '-');
  row('  shortest gap between two updates of one tile, any viewer', `${shortestGap.toFixed(1)} ms`, '200 ms (5 a second)');
  row('  the teacher\'s commands sent / carried out at the devices / refused', `${sent} / ${arrived} / ${teacher.refused}`, 'all / 0');
  row('viewers\' lamp states wrong at the end', `${wrong}`, '0');
  await browser.close();
  for (const v of [teacher, ...watching]) v.socket.close();
  await lab.stop(hub);
  for (const b of benches) { await lab.stop(b.serve); await lab.stop(b.sim); }
  process.exit(0);
})().catch((err) => { console.error(err); process.exit(1); });
