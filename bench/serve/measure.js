// What the web lab's benchmarks measure with: quantiles, a process's CPU and memory, and the
// simulator's trace clock tied to this process's.
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const lab = require(path.join(__dirname, '..', '..', 'tests', 'serve', 'lab_processes'));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function quantile(values, q) {
  const s = values.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// The simulator's trace clock against this process's performance clock (and so the
// browser's, both being the wall clock at their origin plus a monotonic count): a DTR switch
// sent straight to a spare device, the trace's time of it taken as the middle of the round
// trip; the shortest round trip of many wins.
async function calibrate(map, trace, device) {
  const port = Number(fs.readFileSync(map, 'utf8').match(new RegExp(`${device} = rfc2217://127.0.0.1:(\\d+)`))[1]);
  const socket = net.connect(port, '127.0.0.1');
  socket.setNoDelay(true);
  await new Promise((r) => socket.once('connect', r));
  let best = null;
  for (let i = 0; i < 40; ++i) {
    const value = i % 2 ? 9 : 8;  // DTR off, on
    const got = new Promise((r) => socket.once('data', r));
    const sent = performance.timeOrigin + performance.now();
    socket.write(Buffer.from([255, 250, 44, 5, value, 255, 240]));
    await got;
    const back = performance.timeOrigin + performance.now();
    await sleep(5);
    const events = lab.traceEvents(trace, device, 'dtr');
    const e = events[events.length - 1];
    if (!best || back - sent < best.rtt) best = { rtt: back - sent, offset: (sent + back) / 2 - e.t_us / 1000 };
  }
  socket.destroy();
  return best;  // epoch ms = t_us / 1000 + offset
}

function cpuTicks(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]);  // utime + stime
}
const rssKib = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);

module.exports = { sleep, quantile, calibrate, cpuTicks, rssKib };
