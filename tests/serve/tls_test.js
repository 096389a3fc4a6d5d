// volmik-serve with --cert and --key: HTTPS and WSS with the whole chain of a certificate that
// a CA signed through an intermediate one, the cookie only over TLS, and a plain connection to
// the same port gets no page; a key that is not the certificate's, an encrypted one and one of
// a kind not served are refused at the start. Its port is named by its network target.
// usage: node tls_test.js SIM SERVE  (exit 77: no openssl to make certificates with)
'use strict';
const { execFileSync, spawnSync } = require('child_process');
const https = require('https');
const http = require('http');
const path = require('path');
const fs = require('fs');
const WebSocket = require('ws');
const lab = require('./lab_processes');

const [simPath, servePath] = process.argv.slice(2);
function assert(cond, what) { if (!cond) throw new Error(what); }

// ca: the root to check the server's chain against; without it the chain is not checked.
function request(mod, url, headers = {}, ca = null) {
  return new Promise((resolve) => {
    const req = mod.get(url, { headers, ca, rejectUnauthorized: !!ca, timeout: 3000 }, (res) => {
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

// A root CA, an intermediate CA it signed, and a server certificate for 127.0.0.1 that the
// intermediate signed; all EC P-256. Returns the file names.
function makeChain(dir) {
  const file = (name) => path.join(dir, name);
  const ssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  const newKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  fs.writeFileSync(file('ca.ext'), 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n');
  fs.writeFileSync(file('leaf.ext'), 'basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n');
  ssl('req', '-x509', ...newKey, '-keyout', file('root.key'), '-out', file('root.pem'), '-days', '1',
    '-subj', '/CN=volmik test root', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign');
  const signed = (name, subject, by, ext, serial) => {
    ssl('req', ...newKey, '-keyout', file(`${name}.key`), '-out', file(`${name}.csr`), '-subj', subject);
    ssl('x509', '-req', '-in', file(`${name}.csr`), '-CA', file(`${by}.pem`), '-CAkey', file(`${by}.key`),
      '-set_serial', serial, '-days', '1', '-extfile', file(ext), '-out', file(`${name}.pem`));
  };
  signed('mid', '/CN=volmik test intermediate', 'root', 'ca.ext', '2');
  signed('leaf', '/CN=127.0.0.1', 'mid', 'leaf.ext', '3');
  fs.writeFileSync(file('chain.pem'), fs.readFileSync(file('leaf.pem')) + fs.readFileSync(file('mid.pem')));
  ssl('pkey', '-in', file('mid.key'), '-aes256', '-passout', 'pass:secret', '-out', file('encrypted.key'));
  ssl('genpkey', '-algorithm', 'ed25519', '-out', file('ed25519.key'));
  return { root: file('root.pem'), chain: file('chain.pem'), key: file('leaf.key'), other: file('mid.key'),
    encrypted: file('encrypted.key'), ed25519: file('ed25519.key') };
}

let failures = 0;
function result(number, name, err) {
  if (!err) return console.log(`ok ${number} - ${name}`);
  failures += 1;
  console.log(`not ok ${number} - ${name}\n  # ${String(err.stack || err).replace(/\n/g, '\n  # ')}`);
}

(async () => {
  const dir = lab.folder('volmik-serve-tls-');
  let files;
  try {
    files = makeChain(dir);
  } catch (e) {
    console.log('# skipped: openssl cannot make the certificates');
    process.exit(77);
  }
  const sim = await lab.startSim(simPath, dir, ['COM5=loopback'], path.join(dir, 'trace'));
  const port = await lab.freePort();
  // The port by its network target, which stands for COM1 in the server: the map has no COM1.
  const target = fs.readFileSync(sim.map, 'utf8').match(/COM5 = (rfc2217:\/\/\S+)/)[1];
  const serve = await lab.startServe(servePath, sim.map, '127.0.0.1', port,
    [target, '--cert', files.chain, '--key', files.key]);
  try {
    const base = `127.0.0.1:${port}`;
    assert(serve.controller.startsWith(`https://${base}/?token=`), `link: ${serve.controller}`);
    // Checked against the root alone: the server must send the intermediate as well.
    const link = await request(https, serve.controller, {}, fs.readFileSync(files.root));
    assert(link.status === 200 && /; Secure/.test(link.headers['set-cookie']), `link: ${JSON.stringify(link)}`);
    const cookie = link.headers['set-cookie'][0].split(';')[0];
    const page = await request(https, `https://${base}/`, { Cookie: cookie });
    assert(page.status === 200 && page.body.includes('/app.js'), `page: ${page.status}`);
    const plain = await request(http, `http://${base}/`, { Cookie: cookie });
    assert(plain.error || plain.status !== 200, 'a plain connection got the page');
    assert(await handshake(`wss://${base}/ws`, `https://${base}`, cookie) === 'up', 'no WSS, or the port is not up');
    assert(await handshake(`wss://${base}/ws`, `http://${base}`, cookie) === 403, 'http origin let in');
    result(1, 'HTTPS and WSS with the whole chain of --cert and --key');
  } catch (err) {
    result(1, 'HTTPS and WSS with the whole chain of --cert and --key', err);
  } finally {
    await lab.stop(serve.child);
    await lab.stop(sim.child);
  }

  const refusals = [
    [files.other, 'is not the key of the first certificate in'],
    [files.encrypted, 'is encrypted: give the key without its passphrase'],
    [files.ed25519, 'is not a PEM private key of a kind served (RSA or EC)'],
  ];
  try {
    for (const [key, why] of refusals) {
      const r = spawnSync(servePath, ['--listen', '127.0.0.1:0', target, '--cert', files.chain, '--key', key],
        { encoding: 'utf8', timeout: 20000 });
      assert(r.status === 1 && r.stderr.includes(`volmik-serve: ${key} ${why}`) && r.stdout === '',
        `${path.basename(key)}: exit ${r.status}: ${r.stderr}`);
    }
    result(2, 'a key that is not the certificate\'s, an encrypted one or one not served is refused');
  } catch (err) {
    result(2, 'a key that is not the certificate\'s, an encrypted one or one not served is refused', err);
  }
  console.log('1..2');
  process.exit(failures ? 1 : 0);
})().catch((err) => { console.log(`Bail out! ${err.stack || err}`); process.exit(1); });
