// A class hub (volmik-serve --class) in a real browser, with its benches each in a network
// namespace of the test's own: every tile with its lamps, a tile's click reaching its bench's
// device, a bench killed and one that hangs shown offline in time while the others still
// switch, a bench started again coming back by itself with the links it had, a hub viewer
// refused, a viewer's link read-only, and a bench's whole page through the hub.
// usage: node class_test.js SIM SERVE [--screenshot FILE]
// It runs itself again inside `unshare -rn` (a user and network namespace where it may make
// bridges and veth pairs); without one it is skipped (exit 77).
'use strict';
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const NETNS_MARK = 'VOLMIK_CLASS_TEST_NETNS';
if (!process.env[NETNS_MARK]) {
  const probe = spawnSync('unshare', ['-rn', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    console.log(`1..0 # SKIP no network namespace for this test: ${(probe.stderr || probe.error || '').toString().trim()}`);
    process.exit(77);
  }
  const child = spawn('unshare', ['-rn', '--kill-child', process.execPath, __filename, ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, [NETNS_MARK]: '1' } });
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => child.kill(sig));
  child.on('exit', (code, signal) => process.exit(code === null ? (signal ? 1 : 0) : code));
  return;
}

const puppeteer = require('puppeteer-core');
const lab = require('./lab_processes');

const [simPath, servePath, ...rest] = process.argv.slice(2);
const option = (name, fallback) => { const i = rest.indexOf(name); return i >= 0 ? rest[i + 1] : fallback; };
const screenshot = option('--screenshot', null);
const WANTED = 4;          // benches; the cases need three at least
const HUB = '10.77.0.1';   // the hub's address on the room's bridge
const benchAddress = (i) => `10.77.0.${10 + i}`;
const BENCH_PORT = 8217;
const HUB_PORT = 8300;

let failures = 0;
let number = 0;
async function check(name, fn) {
  number += 1;
  try {
    await fn();
    console.log(`ok ${number} - ${name}`);
  } catch (err) {
    failures += 1;
    console.log(`not ok ${number} - ${name}\n  # ${String(err && err.stack || err).replace(/\n/g, '\n  # ')}`);
  }
}
function assert(cond, what) { if (!cond) throw new Error(what); }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(argv) {
  const r = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${argv.join(' ')}: ${r.stderr || r.error}`);
}

// The room: a bridge in this namespace, and a namespace a bench joined to it by a veth pair.
// A bench's namespace lives as long as its holder process (stopped with every other process).
function makeRoom() {
  run(['ip', 'link', 'set', 'lo', 'up']);
  run(['ip', 'link', 'add', 'room', 'type', 'bridge']);
  run(['ip', 'addr', 'add', `${HUB}/24`, 'dev', 'room']);
  run(['ip', 'link', 'set', 'room', 'up']);
}

async function makeBenchNamespace(i) {
  const { child } = await lab.start(['unshare', '-n', 'sh', '-c', 'echo up; exec sleep 600'], {}, (l) => l.includes('up'));
  const pid = String(child.pid);
  run(['ip', 'link', 'add', `hub${i}`, 'type', 'veth', 'peer', 'name', `bench${i}`]);
  run(['ip', 'link', 'set', `hub${i}`, 'master', 'room']);
  run(['ip', 'link', 'set', `hub${i}`, 'up']);
  run(['ip', 'link', 'set', `bench${i}`, 'netns', pid]);
  const inside = (...argv) => run(['nsenter', '-t', pid, '-n', '--', ...argv]);
  inside('ip', 'link', 'set', 'lo', 'up');
  inside('ip', 'addr', 'add', `${benchAddress(i)}/24`, 'dev', `bench${i}`);
  inside('ip', 'link', 'set', `bench${i}`, 'up');
  return pid;
}

// A bench: its simulator (COM1 a loop-back plug, COM2 a slow square wave) and its server,
// both in its namespace, with a folder of its own for the library's lock and the kept links.
async function startBench(bench) {
  const enter = ['nsenter', '-t', bench.pid, '-n', '--'];
  if (!bench.sim) {
    const { child } = await lab.start([...enter, simPath, '--port-map', bench.map, '--trace', bench.trace,
      'COM1=loopback', 'COM2=squarewave,high=500,low=500'], {}, (l) => l.includes('ready'));
    bench.sim = child;
  }
  const env = { VOLMIK_PORTS: bench.map, VOLMIK_LOCK_DIR: bench.dir, XDG_RUNTIME_DIR: bench.dir,
    XDG_STATE_HOME: path.join(bench.dir, 'state') };
  const { child, lines } = await lab.start([...enter, servePath, '--listen', `${benchAddress(bench.i)}:${BENCH_PORT}`,
    'COM1', 'COM2'], env, (ls) => ls.some((l) => l.startsWith('controller link:')));
  const link = (role) => lines.find((l) => l.startsWith(`${role} link:`)).split(/\s+/).pop();
  bench.serve = child;
  return { viewer: link('viewer'), controller: link('controller') };
}

const dtrEvents = (bench) => lab.traceEvents(bench.trace, 'COM1', 'dtr');

async function openPage(context, link) {
  const page = await context.newPage();
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'en' });
  await page.goto(link, { waitUntil: 'load' });
  await lab.waitFor('the class page', () => page.evaluate(() => !!(window.room && window.room.hello)).catch(() => false));
  return page;
}
const tileState = (page, name) => page.$eval(`[data-bench="${name}"] .state`, (e) => e.textContent);
const tileLamp = (page, name, line) => page.$eval(`[data-bench="${name}"] .port[data-port="0"] [data-lamp="${line}"]`, (e) => e.getAttribute('aria-label'));
const tileSwitch = (name) => `[data-bench="${name}"] .port[data-port="0"] [role="switch"][data-line="dtr"]`;

// Clicks a tile's DTR switch and waits for the bench's device to see it: the time in ms.
async function clickToDevice(page, bench) {
  const before = dtrEvents(bench).length;
  const start = performance.now();
  await page.click(tileSwitch(bench.name));
  for (;;) {
    if (dtrEvents(bench).length > before) return performance.now() - start;
    if (performance.now() - start > 5000) throw new Error(`${bench.name}: the click never reached the device`);
    await sleep(2);
  }
}

(async () => {
  makeRoom();
  const benches = [];
  for (let i = 1; i <= WANTED; ++i) {
    try {
      benches.push({ i, name: `bench${i}`, pid: await makeBenchNamespace(i) });
    } catch (err) {
      console.log(`# only ${benches.length} network namespaces could be made: ${String(err).split('\n')[0]}`);
      break;
    }
  }
  if (benches.length < 3) {
    console.log(`1..0 # SKIP the cases need 3 benches, the machine gave ${benches.length} namespaces`);
    process.exit(77);
  }
  for (const bench of benches) {
    bench.dir = lab.folder(`volmik-class-${bench.name}-`);
    bench.map = path.join(bench.dir, 'ports');
    bench.trace = path.join(bench.dir, 'trace');
    bench.links = await startBench(bench);
  }
  // The last bench is in the class by its viewer link: read-only on the class page.
  const readOnly = benches[benches.length - 1];
  const classDir = lab.folder('volmik-class-hub-');
  const classFile = path.join(classDir, 'class');
  fs.writeFileSync(classFile, ['# the room', ...benches.map((b) =>
    `${b.name} ${b === readOnly ? b.links.viewer : b.links.controller}   # ${b === readOnly ? 'viewer' : 'controller'}`)].join('\n') + '\n');
  const { child: hub, lines } = await lab.start([servePath, '--listen', `${HUB}:${HUB_PORT}`, '--admin', '--class', classFile],
    { VOLMIK_LOCK_DIR: classDir, XDG_RUNTIME_DIR: classDir, XDG_STATE_HOME: path.join(classDir, 'state') },
    (ls) => ls.some((l) => l.startsWith('admin link:')));
  const hubLink = (role) => lines.find((l) => l.startsWith(`${role} link:`)).split(/\s+/).pop();
  const [b1, b2, b3] = benches;
  const browser = await lab.launchBrowser(puppeteer);
  try {
    const teacherContext = await browser.createBrowserContext();
    const teacher = await openPage(teacherContext, hubLink('controller'));

    await check('every bench has its tile, in the file\'s order, with its lamps', async () => {
      await lab.waitFor('every bench connected', async () => {
        for (const b of benches) if ((await tileState(teacher, b.name)) !== 'connected') return false;
        return true;
      }, 15000);
      const names = await teacher.$$eval('[data-bench]', (tiles) => tiles.map((t) => t.dataset.bench));
      assert(JSON.stringify(names) === JSON.stringify(benches.map((b) => b.name)), `tiles ${names}`);
      for (const b of benches) {
        const lamps = await teacher.$$eval(`[data-bench="${b.name}"] .port`, (ports) => ports.map((p) => p.querySelectorAll('[data-lamp]').length));
        assert(JSON.stringify(lamps) === '[4,4]', `${b.name}: lamps ${lamps}`);
        // A loop-back plug: RTS (on at the start) comes back on CTS.
        assert(await tileLamp(teacher, b.name, 'cts') === 'CTS +12 V', `${b.name}: CTS`);
      }
      const html = await teacher.content();
      for (const b of benches) assert(!html.includes(new URL(b.links.controller).searchParams.get('token')), 'a token on the page');
    });

    await check('a click on bench 3\'s DTR reaches bench 3\'s device and its lamps', async () => {
      const others = [b1, b2].map((b) => dtrEvents(b).length);
      await clickToDevice(teacher, b3);
      const events = dtrEvents(b3);
      assert(events[events.length - 1].value === 1, `trace: ${JSON.stringify(events)}`);
      assert([b1, b2].every((b, k) => dtrEvents(b).length === others[k]), 'another bench moved');
      await lab.waitFor('the DSR lamp', async () => (await tileLamp(teacher, b3.name, 'dsr')) === 'DSR +12 V');
      assert(/you control it/.test(await teacher.$eval(`[data-bench="${b3.name}"] .owner`, (e) => e.textContent)), 'not held');
    });

    await check('each tile comes at most 5 times a second', async () => {
      // The square waves change every 0.5 s on every bench, and one bench's DTR is switched
      // 40 times a second meanwhile; the page counts each tile's updates.
      const count = () => teacher.evaluate(() => window.room.updates.slice());
      const before = await count();
      const end = performance.now() + 3000;
      while (performance.now() < end) {
        await teacher.evaluate(() => window.room.socket.send(JSON.stringify({ t: 'toggle', bench: 0, port: 0, line: 'dtr' })));
        await sleep(25);
      }
      const got = (await count()).map((n, b) => n - (before[b] || 0));
      assert(got.every((n) => n >= 3 && n <= 16), `updates in 3 s: ${got}`);
      assert(got[0] >= 12, `the busy bench's tile: ${got[0]} updates in 3 s`);
    });

    await check('bench 2 killed shows offline within 3 s while bench 3 still switches within 50 ms', async () => {
      const killed = performance.now();
      b2.serve.kill('SIGKILL');
      await lab.waitFor('bench 2 offline', async () => /^offline since \d\d:\d\d:\d\d: /.test(await tileState(teacher, b2.name)), 5000, 20);
      const took = performance.now() - killed;
      assert(took <= 3000, `offline after ${took.toFixed(0)} ms`);
      assert(await tileLamp(teacher, b2.name, 'dsr') === 'DSR not known', 'an offline bench shows lamps');
      if (screenshot) {
        fs.mkdirSync(path.dirname(screenshot), { recursive: true });
        await teacher.setViewport({ width: 1100, height: 700 });
        await sleep(400);
        await teacher.screenshot({ path: screenshot, fullPage: true });
      }
      const times = [];
      for (let k = 0; k < 5; ++k) times.push(await clickToDevice(teacher, b3));
      times.sort((a, b) => a - b);
      assert(times[2] <= 50, `click to bench 3's device: ${times.map((x) => x.toFixed(1))} ms`);
    });

    await check('a bench that hangs shows offline within 3 s and holds up no other tile', async () => {
      const hung = benches[3] || b1;
      const stopped = performance.now();
      hung.serve.kill('SIGSTOP');
      try {
        await lab.waitFor('the hung bench offline', async () => /^offline since .*stopped answering/.test(await tileState(teacher, hung.name)), 5000, 20);
        const took = performance.now() - stopped;
        assert(took <= 3000, `offline after ${took.toFixed(0)} ms`);
        const times = [];
        for (let k = 0; k < 3; ++k) times.push(await clickToDevice(teacher, b3));
        times.sort((a, b) => a - b);
        assert(times[1] <= 50, `click to bench 3's device beside a hung bench: ${times} ms`);
      } finally {
        hung.serve.kill('SIGCONT');
      }
      await lab.waitFor('the hung bench back', async () => (await tileState(teacher, hung.name)) === 'connected', 20000);
    });

    await check('bench 2 started again comes back by itself with the links it had', async () => {
      const links = await startBench(b2);
      assert(links.controller === b2.links.controller, 'the restarted bench has new links');
      await lab.waitFor('bench 2 connected', async () => (await tileState(teacher, b2.name)) === 'connected', 20000);
      const before = dtrEvents(b2).length;
      await teacher.click(tileSwitch(b2.name));
      await lab.waitFor('bench 2 switched', () => dtrEvents(b2).length > before);
    });

    await check("a hub viewer's click is refused and the line stays", async () => {
      const context = await browser.createBrowserContext();
      const student = await openPage(context, hubLink('viewer'));
      await lab.waitFor('the tiles', async () => (await tileState(student, b1.name)) === 'connected');
      assert(await student.$eval(tileSwitch(b1.name), (e) => e.disabled), 'a viewer\'s switch is not read-only');
      const before = dtrEvents(b1).length;
      await student.evaluate(() => window.room.socket.send(JSON.stringify({ t: 'toggle', bench: 0, port: 0, line: 'dtr' })));
      await lab.waitFor('the refusal', () => student.evaluate(() => window.room.refusals.some((r) => /viewers/.test(r.why))));
      await sleep(300);
      assert(dtrEvents(b1).length === before, 'the line moved');
      await context.close();
    });

    await check("a bench in the class by its viewer link is read-only, on its tile and its page", async () => {
      const tile = `[data-bench="${readOnly.name}"]`;
      assert(/viewer link/.test(await teacher.$eval(`${tile} .readonly-note`, (e) => e.textContent)), 'no note');
      assert(await teacher.$eval(tileSwitch(readOnly.name), (e) => e.disabled), 'its switch is live');
      const before = dtrEvents(readOnly).length;
      await teacher.evaluate((b) => window.room.socket.send(JSON.stringify({ t: 'toggle', bench: b, port: 0, line: 'dtr' })), benches.indexOf(readOnly));
      await lab.waitFor('the refusal', () => teacher.evaluate(() => window.room.refusals.some((r) => /viewer's link/.test(r.why))));
      // Its whole page through the hub gives no more rights than the hub's link has.
      const page = await teacherContext.newPage();
      await page.goto(`http://${HUB}:${HUB_PORT}/bench/${readOnly.name}/`);
      await lab.waitFor('its page', () => page.evaluate(() => window.lab && window.lab.hello && window.lab.hello.role));
      assert(await page.evaluate(() => window.lab.hello.role) === 'viewer', 'more than a viewer');
      await page.evaluate(() => window.lab.socket.send(JSON.stringify({ t: 'toggle', port: 0, line: 'dtr' })));
      await lab.waitFor('the page\'s refusal', () => page.evaluate(() => window.lab.refusals.length > 0));
      await sleep(300);
      assert(dtrEvents(readOnly).length === before, 'the line moved');
      await page.close();
    });

    await check("a tile's name opens the bench's whole page through the hub, with its VCD", async () => {
      await Promise.all([teacher.waitForNavigation(), teacher.click(`[data-bench="${b1.name}"] h2 a`)]);
      assert(teacher.url() === `http://${HUB}:${HUB_PORT}/bench/${b1.name}/`, `at ${teacher.url()}`);
      await lab.waitFor('its panels', () => teacher.evaluate(() => document.querySelector('#port-0 .status')?.textContent === 'connected'));
      assert(await teacher.$$eval('.panel.port', (p) => p.length) === 2, 'not the bench\'s two ports');
      // The scope strip runs at the bench's rate: the square wave's edges arrive.
      await lab.waitFor('edges of the square wave', () => teacher.evaluate(() => window.lab.edges.filter((e) => e[0] === 1 && e[1] === 0).length >= 4), 10000);
      await teacher.click('#port-0 .trace');
      await lab.waitFor('recording', () => teacher.evaluate(() => window.lab.tracing[0] === true));
      const before = dtrEvents(b1).length;
      await teacher.click('#port-0 [data-line="dtr"]');
      await lab.waitFor('DTR at the device', () => dtrEvents(b1).length > before);
      await sleep(200);
      await teacher.click('#port-0 .trace');
      await lab.waitFor('the recording', () => teacher.evaluate(() => !!window.lab.recorded[0]));
      const files = await teacher.evaluate(async () => {
        const recorded = document.querySelector('#port-0 .saved-vcd').getAttribute('href');
        const get = (u) => fetch(u).then(async (r) => [r.status, r.headers.get('content-disposition'), await r.text()]);
        return [await get('download/port-0.vcd'), await get(recorded)];
      });
      for (const [status, disposition, vcd] of files) {
        assert(status === 200 && /attachment; filename="COM1-/.test(disposition), `${status} ${disposition}`);
        assert(vcd.includes('$timescale 1 us $end') && /\n#\d+\n(?:[01][acdi]\n)*[01]t\n/.test(vcd), `no DTR edge in ${vcd}`);
      }
      // A block file the bench does not have yet: the bench's own 404, fetched by the hub.
      const block = await teacher.evaluate(() => fetch('download/block.csv').then((r) => r.status));
      assert(block === 404, `block.csv: ${block}`);
    });
    await teacherContext.close();

    await check('the hub ends cleanly on SIGTERM', async () => {
      const status = await lab.stop(hub);
      assert(status === 0, `exit status ${status}`);
    });
  } finally {
    await browser.close();
    lab.stopAll();
  }
  console.log(`1..${number}`);
  process.exit(failures ? 1 : 0);
})().catch((err) => {
  console.log(`Bail out! ${err && err.stack || err}`);
  lab.stopAll();
  process.exit(1);
});
