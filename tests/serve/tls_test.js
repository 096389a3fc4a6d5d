// volmik-serve with --cert and --key: HTTPS and WSS, the cookie only over TLS, and a plain
// connection to the same port gets no page. Its port is named by its network target.
// usage: node tls_test.js SIM SERVE  (exit 77: no openssl to make a certificate with)
'use strict';
const { execFileSync } = require('child_process');
const https = require('https');
const http = require('http');
const path = require('path');
const fs = require('fs');
const WebSocket = require('ws');
const lab = require('./lab_processes');

const [simPath, servePath] = process.argv.slice(2);
function assert(cond, what) { if (!cond) throw new Error(what); }

function request(mod, url, headers = {}) {
  return new Promise((resolve) => {
    const req = mod.get(url, { headers, rejectUnauthorized: false, timeout: 3000 }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve({ error: e.message }));
  });
}

// 'up' once the first port shows connected, or the refusal's status.
function handshake(url, origin, cookie) {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { origin, headers: { Cookie: cookie }, rejectUnauthorized: false });
    ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
    ws.on('message', (d) => {
      const m = JSON.parse(d);
      if (m.t === 'lines' && m.ports.some((p) => p.port === 0 && p.up)) { ws.close(); resolve('up'); }
    });
    ws.on('error', (e) => resolve(`error ${e.message}`));
    setTimeout(() => { ws.close(); resolve('never up'); }, 5000);
  });
}

(async () => {
  const dir = lab.folder('volmik-serve-tls-');
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  } catch (e) {
    console.log('# skipped: openssl cannot make a certificate');
    process.exit(77);
  }
  const sim = await lab.startSim(simPath, dir, ['COM5=loopback'], path.join(dir, 'trace'));
  const port = await lab.freePort();
  // The port by its network target, which stands for COM1 in the server: the map has no COM1.
  const target = fs.readFileSync(sim.map, 'utf8').match(/COM5 = (rfc2217:\/\/\S+)/)[1];
  const serve = await lab.startServe(servePath, sim.map, '127.0.0.1', port, [target, '--cert', cert, '--key', key]);
  try {
    const base = `127.0.0.1:${port}`;
    assert(serve.controller.startsWith(`https://${base}/?token=`), `link: ${serve.controller}`);
    const link = await request(https, serve.controller);
    assert(link.status === 200 && /; Secure/.test(link.headers['set-cookie']), `link: ${JSON.stringify(link)}`);
    const cookie = link.headers['set-cookie'][0].split(';')[0];
    const page = await request(https, `https://${base}/`, { Cookie: cookie });
    assert(page.status === 200 && page.body.includes('/app.js'), `page: ${page.status}`);
    const plain = await request(http, `http://${base}/`, { Cookie: cookie });
    assert(plain.error || plain.status !== 200, 'a plain connection got the page');
    assert(await handshake(`wss://${base}/ws`, `https://${base}`, cookie) === 'up', 'no WSS, or the port is not up');
    assert(await handshake(`wss://${base}/ws`, `http://${base}`, cookie) === 403, 'http origin let in');
    console.log('ok 1 - HTTPS and WSS with --cert and --key');
  } catch (err) {
    console.log(`not ok 1 - HTTPS and WSS with --cert and --key\n  # ${err.stack || err}`);
    process.exitCode = 1;
  } finally {
    await lab.stop(serve.child);
    await lab.stop(sim.child);
  }
  process.exit(process.exitCode || 0);
})().catch((err) => { console.log(`Bail out! ${err.stack || err}`); process.exit(1); });
