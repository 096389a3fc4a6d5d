// The web lab in a real browser (Debian's headless chromium driven by puppeteer-core), against
// volmik-sim in its own process: switches, lamps, the scope strip, a block recording and its
// downloads, the viewer's refusal, the access checks, and a device that goes and comes back.
// usage: node browser_test.js SIM SERVE [--address A] [--screenshot FILE]
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');
const WebSocket = require('ws');
const lab = require('./lab_processes');

const [simPath, servePath, ...rest] = process.argv.slice(2);
const option = (name, fallback) => {
  const i = rest.indexOf(name);
  return i >= 0 ? rest[i + 1] : fallback;
};
const address = option('--address', '127.0.0.1');
const screenshot = option('--screenshot', null);
// The square wave on COM2: its period is what the scope strip must show.
const HIGH_MS = 60;
const LOW_MS = 40;
const DEVICES = ['COM1=loopback', `COM2=squarewave,high=${HIGH_MS},low=${LOW_MS}`, 'COM3=sios,samples=ramp'];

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

function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

function handshake(url, origin, cookie) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { origin, headers: cookie ? { Cookie: cookie } : {} });
    ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
    ws.on('open', () => { ws.close(); resolve('open'); });
    ws.on('error', () => resolve('error'));
  });
}

// A page's WebSocket without the page: what a link's holder could send by hand.
async function socketClient(url, origin, link) {
  const ws = new WebSocket(url, { origin, headers: { Cookie: lab.sessionCookie(link) } });
  const client = { refusals: [], owners: [], send: (m) => ws.send(JSON.stringify(m)), close: () => ws.close() };
  ws.on('message', (d) => {
    const m = JSON.parse(d);
    if (m.t === 'refused') client.refusals.push(m);
    if (m.t === 'owners') client.owners.push(m.held);
  });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  return client;
}

const lampLabel = (page, port, name) => page.$eval(`#port-${port} [data-lamp="${name}"]`, (e) => e.getAttribute('aria-label'));
const statusText = (page, port) => page.$eval(`#port-${port} .status`, (e) => e.textContent);

async function openPage(context, link) {
  const page = await context.newPage();
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'en' });
  await page.goto(link, { waitUntil: 'load' });
  await lab.waitFor('the panels', () => page.evaluate(() => !!(window.lab && window.lab.hello)));
  return page;
}

(async () => {
  const dir = lab.folder('volmik-serve-test-');
  const trace = path.join(dir, 'trace');
  let sim = await lab.startSim(simPath, dir, DEVICES, trace);
  const port = await lab.freePort(address);
  const serve = await lab.startServe(servePath, sim.map, address, port, ['COM1', 'COM2', '--interface', 'COM3:sios']);
  const base = `http://${address}:${port}`;
  const browser = await lab.launchBrowser(puppeteer);
  try {
    await check('a wrong or missing token gets 403 and nothing else', async () => {
      for (const [url, headers] of [[`${base}/?token=0123456789abcdef0123456789abcdef`, {}], [`${base}/`, {}],
        [`${base}/app.js`, { Cookie: lab.sessionCookie(serve.viewer, 'wrong') }], [`${base}/download/block.csv`, {}]]) {
        const r = await get(url, headers);
        assert(r.status === 403, `${url}: ${r.status}`);
        assert(r.body === 'Forbidden\n' && !r.headers['set-cookie'], `${url} said more: ${r.body}`);
      }
      const link = await get(serve.viewer);
      const cookie = String(link.headers['set-cookie']);
      assert(link.status === 200 && cookie.startsWith(`${lab.sessionCookie(serve.viewer)};`) &&
        /HttpOnly/.test(cookie) && /SameSite=Strict/.test(cookie), `the link sets no session cookie: ${cookie}`);
    });

    await check('a WebSocket from a foreign Origin is refused', async () => {
      const cookie = lab.sessionCookie(serve.controller);
      const ws = `ws://${address}:${port}/ws`;
      assert(await handshake(ws, 'http://evil.example', cookie) === 403, 'foreign origin let in');
      assert(await handshake(ws, `http://${address}:${port + 1}`, cookie) === 403, 'other port let in');
      assert(await handshake(ws, base, lab.sessionCookie(serve.controller, 'wrong')) === 403, 'wrong token let in');
      assert(await handshake(ws, base, cookie) === 'open', 'own origin refused');
    });

    await check('an access link clicked on another site opens the lab and leaves no token behind', async () => {
      // A course page on another loopback address: another site to the browser.
      const foreign = address === '127.0.0.2' ? '127.0.0.3' : '127.0.0.2';
      const course = http.createServer((req, res) => {
        res.setHeader('Content-Type', 'text/html');
        res.end(`<!DOCTYPE html><title>course</title><a id="go" href="${serve.viewer}">the lab</a>`);
      });
      await new Promise((resolve) => course.listen(0, foreign, resolve));
      const coursePage = `http://${foreign}:${course.address().port}/`;
      const student = await browser.createBrowserContext();
      try {
        const page = await student.newPage();
        await page.goto(coursePage);
        await Promise.all([page.waitForNavigation(), page.click('#go')]);
        await lab.waitFor('the lab', () => page.evaluate(() => !!(window.lab && window.lab.hello)).catch(() => false));
        assert(page.url() === `${base}/`, `at ${page.url()}`);
        assert(await page.evaluate(() => window.lab.hello.role) === 'viewer', 'not the viewer');
        // The link's page took the link's place: Back leads to the course page.
        await page.goBack();
        assert(page.url() === coursePage, `back at ${page.url()}`);
      } finally {
        await student.close();
        course.close();
      }
    });

    const context = await browser.createBrowserContext();
    const teacher = await openPage(context, serve.controller);

    await check('clicking the DTR switch moves the line and its lamps', async () => {
      await lab.waitFor('COM1 connected', async () => (await statusText(teacher, 0)) === 'connected');
      const sw = `#port-0 [role="switch"][data-line="dtr"]`;
      assert(await lampLabel(teacher, 0, 'dtr') === 'DTR \u221212 V', 'DTR does not start off');
      const before = lab.traceEvents(trace, 'COM1', 'dtr').length;
      await teacher.focus(sw);
      await teacher.keyboard.press('Enter');  // reachable and usable from the keyboard
      await lab.waitFor('the DTR lamp', async () => (await lampLabel(teacher, 0, 'dtr')) === 'DTR +12 V');
      // The loop-back plug brings DTR back on DSR and DCD: the page shows what the line did.
      await lab.waitFor('the DSR lamp', async () => (await lampLabel(teacher, 0, 'dsr')) === 'DSR +12 V');
      assert(await teacher.$eval(sw, (e) => e.getAttribute('aria-checked')) === 'true', 'aria-checked');
      const events = lab.traceEvents(trace, 'COM1', 'dtr').slice(before);
      assert(events.length === 1 && events[0].value === 1, `trace: ${JSON.stringify(events)}`);
      await teacher.click(sw);
      await lab.waitFor('DSR off again', async () => (await lampLabel(teacher, 0, 'dsr')) === 'DSR \u221212 V');
      await teacher.click(sw);
      await lab.waitFor('DSR on again', async () => (await lampLabel(teacher, 0, 'dsr')) === 'DSR +12 V');
    });

    await check("the page fits a phone's width and 200 % zoom, in English and German", async () => {
      // 360 CSS pixels: a phone; 640: a 1280 pixel window at 200 %.
      for (const width of [360, 640]) {
        await teacher.setViewport({ width, height: 800 });
        // The strips follow at their next draw, late on a busy machine: wait for the fit, then
        // say by how much it missed.
        await lab.waitFor(`${width} px fits`, () =>
          teacher.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 5000).catch(() => {});
        const overflow = await teacher.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert(overflow <= 0, `${width} px wide: ${overflow} px too wide`);
      }
      await teacher.setViewport({ width: 1280, height: 900 });
      await teacher.click('#language');
      assert(await teacher.evaluate(() => document.documentElement.lang) === 'de', 'no German');
      assert(await statusText(teacher, 0) === 'verbunden', 'status not in German');
      const words = await teacher.$eval('#port-0', (e) => e.textContent);
      for (const w of ['Frequenzcounter an DSR', 'Impulse an DTR', 'Change DTR']) assert(words.includes(w), `lost ${w}`);
      await teacher.click('#language');
      assert(await statusText(teacher, 0) === 'connected', 'not back in English');
    });

    await check('the scope strip shows the DSR square wave with its period', async () => {
      const expected = HIGH_MS + LOW_MS;
      // The rising edges in the strip's own data (x in s, the DSR lane 3 low, 3.8 high), less
      // the periods across a time the strip shades as not watched (a starved server).
      const periods = await lab.waitFor('20 periods on the strip', () => teacher.evaluate(() => {
        const plot = window.lab.scopes[1];
        const [xs, dsr] = plot.data;
        const rises = [];
        for (let i = 1; i < xs.length; ++i) if (dsr[i - 1] < 3.4 && dsr[i] > 3.4) rises.push(xs[i]);
        // An edge stamped as a pause ended is late: neither period beside it counts.
        const watched = (a, b) => !(plot.gaps || []).some(([g0, g1]) => g0 <= b + 0.001 && g1 >= a - 0.001);
        const p = [];
        for (let i = 1; i < rises.length; ++i) if (watched(rises[i - 1], rises[i])) p.push((rises[i] - rises[i - 1]) * 1000);
        return p.length >= 20 ? p : null;
      }), 20000, 200);
      periods.sort((a, b) => a - b);
      const median = periods[Math.floor(periods.length / 2)];
      // The edges are stamped by the server's 1 ms poll; a loaded machine adds the odd late one.
      assert(Math.abs(median - expected) <= 3, `median period ${median} ms, not ${expected}`);
      // The counter shows one period at a time: its median over a second of readings.
      const readings = [];
      for (let i = 0; i < 11; ++i) {
        const counter = await teacher.$eval('#port-1 .figures', (e) => e.textContent);
        readings.push(Number((counter.match(/Freq :\s+([\d.]+)/) || [])[1]));
        await new Promise((r) => setTimeout(r, 100));
      }
      readings.sort((a, b) => a - b);
      assert(Math.abs(readings[5] - 1000 / expected) < 1, `counter: ${readings}`);
    });

    await check("Save VCD: the strip's last 10 s and a recording, as sigrok-cli reads them", async () => {
      // The DSR edges of a VCD as Debian's sigrok-cli reads it: [µs, level], the first at 0.
      const sigrokDsr = (vcd) => {
        const file = path.join(dir, 'saved.vcd');
        fs.writeFileSync(file, vcd);
        const r = spawnSync('sigrok-cli', ['-I', 'vcd', '-i', file, '-O', 'vcd'], { encoding: 'utf8', timeout: 60000 });
        assert(r.status === 0, `sigrok-cli: ${r.stderr}`);
        const id = r.stdout.match(/\$var wire 1 (\S+) DSR \$end/)[1];
        const edges = [];
        let at = 0;
        for (const line of r.stdout.split('\n')) {
          if (line.startsWith('#')) at = Number(line.split(' ')[0].slice(1));
          for (const change of line.split(' ')) if (change.slice(1) === id && /^[01]$/.test(change[0])) edges.push([at, Number(change[0])]);
        }
        return edges;
      };
      const periodsOf = (edges) => {
        const rises = edges.filter(([t, v]) => v === 1 && t > 0).map(([t]) => t);
        return rises.slice(1).map((t, i) => (t - rises[i]) / 1000).sort((a, b) => a - b);
      };
      if (spawnSync('sigrok-cli', ['--version']).status !== 0) throw new Error('sigrok-cli is missing (scripts/deps.sh)');
      const [status, disposition, recent] = await teacher.evaluate(() => fetch('download/port-1.vcd').then(
        async (r) => [r.status, r.headers.get('content-disposition'), await r.text()]));
      assert(status === 200 && disposition === 'attachment; filename="COM2-last-10s.vcd"', `${status} ${disposition}`);
      const periods = periodsOf(sigrokDsr(recent));
      // Up to 10 s (as long as the server has run) of a 100 ms period, stamped by the server's
      // 1 ms poll.
      assert(periods.length >= 20, `${periods.length} periods`);
      assert(Math.abs(periods[periods.length >> 1] - (HIGH_MS + LOW_MS)) <= 2, `median ${periods[periods.length >> 1]}`);
      // A recording from Start to Stop, with the outputs switched meanwhile on COM1.
      await teacher.click('#port-0 .trace');
      await lab.waitFor('recording', () => teacher.evaluate(() => window.lab.tracing[0] === true));
      await teacher.click('#port-0 [data-line="rts"]');
      await new Promise((r) => setTimeout(r, 300));
      await teacher.click('#port-0 [data-line="rts"]');
      await new Promise((r) => setTimeout(r, 200));
      await teacher.click('#port-0 .trace');
      await lab.waitFor('the saved recording', () => teacher.evaluate(() => !document.querySelector('#port-0 .saved-vcd').hidden));
      const recorded = await teacher.evaluate(() => fetch(document.querySelector('#port-0 .saved-vcd').href).then((r) => r.text()));
      const rts = [...recorded.matchAll(/^([01])s$/gm)].map((m) => Number(m[1]));
      assert(JSON.stringify(rts) === '[1,0,1]', `RTS in the recording: ${rts}`);
      const end = Number([...recorded.matchAll(/^#(\d+)$/gm)].pop()[1]);
      assert(end >= 450000 && end < 5000000, `it lasts ${end} µs`);
      // The loop-back plug brings RTS back on CTS: its edges are in it too.
      assert(/^0c$/m.test(recorded.split('$enddefinitions $end')[1].split('#0')[1].split('#').slice(1).join('#')), 'CTS did not follow');
    });

    await check('a block recorded on the Sios shows its ramp in the plot and the CSV', async () => {
      await lab.waitFor('the interface', () => teacher.evaluate(() => window.lab.iface && window.lab.iface.up));
      await teacher.$eval('#interface .measurements', (e) => { e.value = '120'; });
      await teacher.$eval('#interface .interval', (e) => { e.value = '5'; });
      await teacher.click('#interface .record');
      const progress = [];
      await lab.waitFor('the read-back', async () => {
        const s = await teacher.evaluate(() => window.lab.block);
        if (s.state === 'reading') progress.push(s.done);
        return s.state === 'done' || s.state === 'failed';
      }, 30000, 20);
      assert(await teacher.evaluate(() => window.lab.block.state) === 'done', 'the read-back failed');
      assert(progress.some((d) => d > 0 && d < 121), `no progress in between: ${progress}`);
      const plotted = await teacher.evaluate(() => window.lab.blockPlot.data.map((s) => Array.from(s)));
      const ramp = Array.from({ length: 120 }, (_, i) => i);
      assert(JSON.stringify(plotted[1]) === JSON.stringify(ramp), `plot: ${plotted[1]}`);
      assert(plotted[0][119] === 119 * 5, 'the time axis');
      const csv = await teacher.evaluate(() => fetch('/download/block.csv').then((r) => r.text()));
      const rows = csv.trim().split('\n');
      assert(rows[0] === 'time_ms,channel 1' && rows.length === 121, `csv head: ${rows[0]} (${rows.length})`);
      rows.slice(1).forEach((row, i) => assert(row === `${i * 5},${i}`, `csv row ${i}: ${row}`));
      const sizes = await teacher.evaluate(() => Promise.all(['raw', 'txt'].map((x) =>
        fetch(`/download/block.${x}`).then((r) => r.arrayBuffer()).then((b) => b.byteLength))));
      assert(sizes[0] === 30720 && sizes[1] > 120, `data and table files: ${sizes}`);
      if (screenshot) {
        await teacher.setViewport({ width: 1280, height: 1100 });
        await new Promise((r) => setTimeout(r, 500));
        fs.mkdirSync(path.dirname(screenshot), { recursive: true });
        await teacher.screenshot({ path: screenshot, fullPage: true });
      }
    });

    await check("a viewer's command is refused and the line stays", async () => {
      const viewerContext = await browser.createBrowserContext();
      const student = await openPage(viewerContext, serve.viewer);
      await lab.waitFor('the viewer panel', async () => (await statusText(student, 0)) === 'connected');
      const sw = '#port-0 [role="switch"][data-line="dtr"]';
      assert(await student.$eval(sw, (e) => e.disabled && e.getAttribute('aria-disabled') === 'true'),
        'the switch is not read-only for a viewer');
      const before = lab.traceEvents(trace, 'COM1', 'dtr').length;
      const dsr = await lampLabel(student, 0, 'dsr');
      // Past the page: the server itself must refuse.
      await student.evaluate(() => window.lab.socket.send(JSON.stringify({ t: 'toggle', port: 0, line: 'dtr' })));
      await lab.waitFor('the refusal', () => student.evaluate(() => window.lab.refusals.some((r) => /viewers/.test(r.why))));
      await new Promise((r) => setTimeout(r, 300));
      assert(lab.traceEvents(trace, 'COM1', 'dtr').length === before, 'the line moved');
      assert(await lampLabel(student, 0, 'dsr') === dsr, 'the lamp moved');
      await viewerContext.close();
    });

    await check('one controller a port; the admin takes it back', async () => {
      // The teacher's page holds COM1 since its first click.
      const other = await socketClient(`ws://${address}:${port}/ws`, base, serve.controller);
      const admin = await socketClient(`ws://${address}:${port}/ws`, base, serve.admin);
      const before = lab.traceEvents(trace, 'COM1', 'dtr').length;
      other.send({ t: 'toggle', port: 0, line: 'dtr' });
      other.send({ t: 'take', port: 0 });
      await lab.waitFor('two refusals', () => other.refusals.length >= 2);
      assert(other.refusals.every((r) => /held by controller/.test(r.why)), JSON.stringify(other.refusals));
      admin.send({ t: 'take', port: 0 });
      await lab.waitFor('the page showing the admin', async () =>
        /held by admin/.test(await teacher.$eval('#port-0 .owner', (e) => e.textContent)));
      assert(await teacher.$eval('#port-0 [data-line="dtr"]', (e) => e.disabled), 'still switchable');
      admin.send({ t: 'release', port: 0 });
      await lab.waitFor('COM1 free', async () => (await teacher.$eval('#port-0 .owner', (e) => e.textContent)) === 'free');
      assert(lab.traceEvents(trace, 'COM1', 'dtr').length === before, 'a refused command moved the line');
      admin.close();

      // 150 commands at once: a second's worth passes, the rest is refused, nothing queued.
      const rtsBefore = lab.traceEvents(trace, 'COM1', 'rts').length;
      for (let i = 0; i < 150; ++i) other.send({ t: 'toggle', port: 0, line: 'rts' });
      await lab.waitFor('the refusal', () => other.refusals.some((r) => /too many commands/.test(r.why)));
      // The passed ones reach the device at the lab thread's pace; then a moment for any late one.
      await lab.waitFor('the passed toggles', () => lab.traceEvents(trace, 'COM1', 'rts').length - rtsBefore >= 90, 10000)
        .catch(() => {});
      await new Promise((r) => setTimeout(r, 500));
      // The bucket refills while the burst arrives: a few more than 100 may pass on a slow day.
      const carried = lab.traceEvents(trace, 'COM1', 'rts').length - rtsBefore;
      assert(carried >= 90 && carried <= 130, `${carried} of 150 carried out`);
      other.send({ t: 'release', port: 0 });
      other.close();
    });

    await check('the interface panel is taken, released and taken back like a port', async () => {
      const owner = () => teacher.$eval('#interface .owner', (e) => e.textContent);
      const take = '#interface .take';
      // The teacher's Record took the panel; its button gives it up and takes it again.
      await lab.waitFor('the teacher holding it', async () => (await owner()) === 'you control it');
      await teacher.click(take);
      await lab.waitFor('the panel free', async () => (await owner()) === 'free');
      const other = await socketClient(`ws://${address}:${port}/ws`, base, serve.controller);
      const admin = await socketClient(`ws://${address}:${port}/ws`, base, serve.admin);
      other.send({ t: 'take', port: 8 });
      await lab.waitFor('the page showing the other', async () => /held by controller/.test(await owner()));
      assert(await teacher.$eval('#interface .dout .switch', (e) => e.disabled), 'still switchable');
      // Taking what one holds already changes nothing and tells nobody. (What came before the
      // take, such as the admin's arrival, has come once the take's own news has.)
      await lab.waitFor('the take told', () => other.owners.length > 0 && other.owners[other.owners.length - 1][8]);
      const told = other.owners.length;
      other.send({ t: 'take', port: 8 });
      other.send({ t: 'dout', value: 3 });
      await lab.waitFor('the outputs set', () => teacher.evaluate(() => window.lab.iface.dout === 3));
      assert(other.owners.length === told, `${other.owners.length - told} owners messages for nothing`);
      // A controller cannot take it from another: the page offers no button, the server refuses.
      assert(await teacher.$eval(take, (e) => e.hidden), 'the teacher is offered to take it');
      await teacher.evaluate(() => window.lab.socket.send(JSON.stringify({ t: 'take', port: 8 })));
      await lab.waitFor('the refusal', () => teacher.evaluate(() =>
        window.lab.refusals.some((r) => r.port === 8 && /held by controller/.test(r.why))));
      admin.send({ t: 'take', port: 8 });
      await lab.waitFor('the admin holding it', async () => /held by admin/.test(await owner()));
      admin.send({ t: 'release', port: 8 });
      await lab.waitFor('the panel free again', async () => (await owner()) === 'free');
      other.close();
      admin.close();
    });

    await check('a stopped device shows disconnected and comes back by itself', async () => {
      await lab.stop(sim.child);
      // A dead panel says why and shows no line states: nothing is known of them.
      await lab.waitFor('the reason', async () =>
        /^disconnected: does not open: the host refused the connection/.test(await statusText(teacher, 0)), 10000);
      for (const line of ['dsr', 'dtr']) {
        const label = await lampLabel(teacher, 0, line);
        assert(label === `${line.toUpperCase()} not known`, `${line}: ${label}`);
      }
      await lab.waitFor('the interface gone', () => teacher.evaluate(() => !window.lab.iface.up), 10000);
      fs.rmSync(trace, { force: true });
      sim = await lab.startSim(simPath, dir, DEVICES, trace);
      await lab.waitFor('connected again', async () => (await statusText(teacher, 0)) === 'connected', 15000);
      // The line comes back as it was last set (on).
      await lab.waitFor('DTR set again', () => lab.traceEvents(trace, 'COM1', 'dtr').some((e) => e.value === 1));
      await lab.waitFor('DSR on', async () => (await lampLabel(teacher, 0, 'dsr')) === 'DSR +12 V');
      await lab.waitFor('the interface back', () => teacher.evaluate(() => window.lab.iface.up), 10000);
    });
    await context.close();

    await check('volmik-serve ends cleanly on SIGTERM', async () => {
      const status = await lab.stop(serve.child);
      assert(status === 0, `exit status ${status}`);
    });
  } finally {
    await browser.close();
    await lab.stop(serve.child);
    await lab.stop(sim.child);
  }
  console.log(`1..${number}`);
  process.exit(failures ? 1 : 0);
})().catch((err) => {
  console.log(`Bail out! ${err && err.stack || err}`);
  process.exit(1);
});
