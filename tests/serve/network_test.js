// volmik-serve as a lab server on a network meets it, on loopback: a network port that does not
// answer beside a live one, 1100 half-sent requests under the default descriptor limit, and
// SIGTERM in the middle of a block.
// usage: node network_test.js SIM SERVE
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const WebSocket = require('ws');
const lab = require('./lab_processes');

const [simPath, servePath] = process.argv.slice(2);
let failures = 0;
let number = 0;
async function check(name, fn) {
  number += 1;
  try {
    const skipped = await fn();
    console.log(skipped ? `ok ${number} - ${name} # SKIP ${skipped}` : `ok ${number} - ${name}`);
  } catch (err) {
    failures += 1;
    console.log(`not ok ${number} - ${name}\n  # ${String(err && err.stack || err).replace(/\n/g, '\n  # ')}`);
  }
}
function assert(cond, what) { if (!cond) throw new Error(what); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A browser's WebSocket for the controller link: the lines and the block as they come.
async function browser(port, link) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ws`,
    { origin: `http://127.0.0.1:${port}`, headers: { Cookie: lab.sessionCookie(link) } });
  const b = { socket, ports: [], block: {}, send: (m) => socket.send(JSON.stringify(m)), listeners: [] };
  socket.on('message', (d) => {
    const m = JSON.parse(d);
    if (m.t === 'lines') for (const p of m.ports) b.ports[p.port] = p;
    if (m.t === 'block') b.block = m.state;
    if (m.t === 'interface') b.iface = m.state;
    for (const f of b.listeners) f(m);
  });
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  return b;
}

// The status of a GET of the page with the link's cookie, or why there was none.
function get(port, link, timeoutMs) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/', agent: false, timeout: timeoutMs,
      headers: { Cookie: lab.sessionCookie(link) } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve(e.message));
  });
}

// The soft and hard descriptor limits of a process.
function nofile(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.split(/\s+/).slice(3, 5).map(Number);
  return { soft, hard };
}

// Milliseconds from a DTR click on port 0 (a loop-back plug) to its DSR coming back.
async function clickRoundTrip(b) {
  const before = b.ports[0].dsr;
  const sent = performance.now();
  const back = new Promise((resolve) => {
    const f = (m) => {
      if (m.t !== 'lines' || !m.ports.some((p) => p.port === 0 && p.dsr !== before)) return;
      b.listeners.splice(b.listeners.indexOf(f), 1);
      resolve(performance.now() - sent);
    };
    b.listeners.push(f);
  });
  b.send({ t: 'toggle', port: 0, line: 'dtr' });
  return Promise.race([back, sleep(5000).then(() => Infinity)]);
}

(async () => {
  const dir = lab.folder('volmik-serve-network-');
  const trace = path.join(dir, 'trace');
  const sim = await lab.startSim(simPath, dir, ['COM1=loopback', 'COM3=sios,samples=ramp'], trace);
  const running = [];
  try {
    await check('a network port that does not answer holds up no click on a live one', async () => {
      const dead = await lab.startDeadTarget();
      running.push(dead.child);
      const port = await lab.freePort();
      const serve = await lab.startServe(servePath, sim.map, '127.0.0.1', port, ['COM1', dead.target]);
      running.push(serve.child);
      try {
        const b = await browser(port, serve.controller);
        await lab.waitFor('COM1 up', () => b.ports[0] && b.ports[0].up);
        // Three seconds of clicks: the dead port is tried again every second meanwhile, and a
        // try that held the lab's thread would hold these up to its connect time-out (2 s).
        const times = [];
        for (let i = 0; i < 20; ++i) {
          times.push(await clickRoundTrip(b));
          await sleep(150);
        }
        times.sort((x, y) => x - y);
        // The round trip holds the lamps' pace (every 50 ms) and a poll; a stall is seconds.
        assert(times[times.length - 1] < 400, `click round trips ${times.map((t) => t.toFixed(0))} ms`);
        assert(b.ports[1] && !b.ports[1].up && /did not answer/.test(b.ports[1].why || ''),
          `the dead port: ${JSON.stringify(b.ports[1])}`);
        b.socket.close();
      } finally {
        await lab.stop(serve.child);
        await lab.stop(dead.child);
      }
    });

    await check('1100 half-sent requests under 1024 descriptors shut nobody out', async () => {
      const hard = Number(execFileSync('sh', ['-c', 'ulimit -Hn'], { encoding: 'utf8' }));
      const own = Number(execFileSync('sh', ['-c', 'ulimit -Sn'], { encoding: 'utf8' }));
      if (own < 1300 || hard < 4096) return `descriptor limits ${own}/${hard}: too few for 1100 connections`;
      const port = await lab.freePort();
      // As systemd starts a service: a soft limit of 1024, a hard one above it.
      const serve = await lab.startServe(servePath, sim.map, '127.0.0.1', port, ['COM1'],
        ['prlimit', '--nofile=1024:4096']);
      running.push(serve.child);
      const held = [];
      try {
        // The soft limit raised to the hard one at the start.
        const limits = nofile(serve.child.pid);
        assert(limits.soft === 4096 && limits.hard === 4096, `descriptor limits ${JSON.stringify(limits)}`);
        const b = await browser(port, serve.controller);
        await lab.waitFor('COM1 up', () => b.ports[0] && b.ports[0].up);
        for (let i = 0; i < 1100; ++i) {
          const s = net.connect(port, '127.0.0.1');
          s.on('error', () => {});
          s.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n');
          held.push(s);
        }
        await Promise.all(held.map((s) => new Promise((r) => (s.connecting ? s.once('connect', r) : r()))));
        await sleep(500);
        const t0 = performance.now();
        const status = await get(port, serve.controller, 3000);
        const took = performance.now() - t0;
        assert(status === 200 && took < 3000, `the page: ${status} after ${took.toFixed(0)} ms`);
        // The lab's browser stayed: its clicks still come back.
        assert(await clickRoundTrip(b) < 1000, 'the browser is not served');
        b.socket.close();
      } finally {
        for (const s of held) s.destroy();
        await lab.stop(serve.child);
      }
    });

    await check('SIGTERM ends the server within 1 s during a recording and a read-back', async () => {
      for (const phase of ['recording', 'reading']) {
        const port = await lab.freePort();
        const serve = await lab.startServe(servePath, sim.map, '127.0.0.1', port, ['COM1', '--interface', 'COM3:sios']);
        running.push(serve.child);
        try {
          const b = await browser(port, serve.controller);
          await lab.waitFor('the interface', () => b.iface && b.iface.up, 10000);
          // 3000 measurements of 1 ms: a 3 s recording, then some 10 s of read-back.
          b.send({ t: 'record', measurements: 3000, mask: 1, ms: 1 });
          await lab.waitFor(phase, () => b.block.state === phase, 15000);
          const t0 = performance.now();
          const status = await lab.stop(serve.child);
          const took = performance.now() - t0;
          assert(status === 0 && took < 1000, `${phase}: exit ${status} after ${took.toFixed(0)} ms`);
          // The lab itself stopped: the block abandoned, the port closed.
          assert(!/did not stop/.test(serve.child.stderrText), serve.child.stderrText);
        } finally {
          await lab.stop(serve.child);
        }
      }
    });
  } finally {
    for (const child of running) await lab.stop(child);
    await lab.stop(sim.child);
  }
  console.log(`1..${number}`);
  process.exit(failures ? 1 : 0);
})().catch((err) => {
  console.log(`Bail out! ${err && err.stack || err}`);
  process.exit(1);
});
