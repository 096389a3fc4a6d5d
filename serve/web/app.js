// The lab's page: one panel per port, the interface and its block recording, all kept up to
// date from one WebSocket. Every control is a real button or input with an accessible name;
// lamps say their level in words as well as in colour.
'use strict';

const TEXTS = {
  en: {
    title: 'volmik lab', interface: 'Interface', digitalIn: 'Digital inputs',
    analogueIn: 'Analogue inputs', digitalOut: 'Digital outputs', analogueOut: 'Analogue outputs',
    block: 'Block recording', measurements: 'Measurements', interval: 'Interval (ms)',
    record: 'Record', dataFile: 'Data file', tableFile: 'Table file', channel: 'Channel',
    connected: 'connected', disconnected: 'disconnected', free: 'free', you: 'you control it',
    heldBy: 'held by', take: 'Take', takeBack: 'Take back', release: 'Release',
    viewer: 'You are watching: switches are read-only.', controller: 'You may control free ports.',
    admin: 'You may control every port and take ports back.', scope: 'Input lines, last 10 s',
    set: 'Set', reconnecting: 'Connection to the lab lost; trying again…', recording: 'recording…',
    reading: 'reading back', done: 'done', failed: 'the read-back broke off', bytes: 'bytes',
    language: 'Deutsch', on: 'on', off: 'off', noBlocks: 'this interface records no blocks',
    noState: 'not known', saveVcd: 'Save VCD (last 10 s)', startTrace: 'Start recording',
    stopTrace: 'Stop recording', savedTrace: 'Save the recording (VCD)', classPage: 'Class',
  },
  de: {
    title: 'volmik-Labor', interface: 'Interface', digitalIn: 'Digitale Eingänge',
    analogueIn: 'Analoge Eingänge', digitalOut: 'Digitale Ausgänge', analogueOut: 'Analoge Ausgänge',
    block: 'Blockaufnahme', measurements: 'Messungen', interval: 'Intervall (ms)',
    record: 'Aufnehmen', dataFile: 'Datendatei', tableFile: 'Tabellendatei', channel: 'Kanal',
    connected: 'verbunden', disconnected: 'getrennt', free: 'frei', you: 'Sie steuern ihn',
    heldBy: 'gesteuert von', take: 'Übernehmen', takeBack: 'Zurückholen', release: 'Freigeben',
    viewer: 'Sie schauen zu: die Schalter sind gesperrt.', controller: 'Sie dürfen freie Ports steuern.',
    admin: 'Sie dürfen jeden Port steuern und Ports zurückholen.', scope: 'Eingänge, letzte 10 s',
    set: 'Setzen', reconnecting: 'Verbindung zum Labor verloren; neuer Versuch …',
    recording: 'Aufnahme läuft …', reading: 'Rücklesen', done: 'fertig',
    failed: 'das Rücklesen brach ab', bytes: 'Bytes', language: 'English', on: 'an', off: 'aus',
    noBlocks: 'dieses Interface nimmt keine Blöcke auf', noState: 'unbekannt',
    saveVcd: 'VCD sichern (letzte 10 s)', startTrace: 'Aufnahme starten',
    stopTrace: 'Aufnahme beenden', savedTrace: 'Aufnahme sichern (VCD)', classPage: 'Klasse',
  },
};
const INPUTS = ['dsr', 'cts', 'dcd', 'ri'];
const OUTPUTS = ['dtr', 'rts', 'txd'];
const SCOPE_MS = 10000;
const { MINUS } = volmikLamps;
// Where this page is served: "/" by a bench, "/bench/NAME/" through a class hub. Its socket
// and its downloads are beside it.
const BASE = location.pathname.replace(/[^/]*$/, '');

let lang = (navigator.languages || [navigator.language || 'en'])
  .some((l, i) => i === 0 && l.toLowerCase().startsWith('de')) ? 'de' : 'en';
const t = (key) => TEXTS[lang][key] || key;

// What the page knows; tests read it through window.lab.
const lab = {
  hello: null, ports: [], owners: [], iface: null, block: { state: 'idle' },
  edges: [], serverOffset: 0, refusals: [], scopes: [], blockPlot: null, socket: null,
  tracing: [], recorded: [],
};
window.lab = lab;

const el = (tag, props = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('aria-') || k.startsWith('data-') || k === 'role') e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
};

function send(message) {
  if (lab.socket && lab.socket.readyState === WebSocket.OPEN) lab.socket.send(JSON.stringify(message));
}

function canControl(port) {
  if (!lab.hello || lab.hello.role === 'viewer') return false;
  const owner = lab.owners[port];
  return !owner || owner.id === lab.hello.id;
}

function setLamp(lamp, name, level) { volmikLamps.set(lamp, name, level, t('noState')); }
const makeLamp = volmikLamps.make;

function ownerRow(port) {
  const row = el('div', { class: 'owner-row' }, el('span', { class: 'owner' }),
    el('button', { type: 'button', class: 'take' }));
  row.querySelector('.take').addEventListener('click', (ev) => {
    send({ t: ev.currentTarget.dataset.action, port });
  });
  return row;
}

function makePanel(port, label) {
  const id = `port-${port}`;
  const panel = el('section', { class: 'panel port', id, 'aria-labelledby': `${id}-title`, 'data-port': String(port) });
  panel.append(el('h2', { id: `${id}-title` }, el('span', { text: label }), ' ',
    el('span', { class: 'status', text: t('disconnected') })));
  panel.append(ownerRow(port));
  const inputs = el('div', { class: 'inputs' });
  for (const name of INPUTS) inputs.append(makeLamp(name));
  panel.append(inputs);
  const outputs = el('div', { class: 'outputs' });
  for (const name of OUTPUTS) {
    const sw = el('button', { type: 'button', class: 'switch', role: 'switch', 'aria-checked': 'false', 'data-line': name },
      `Change ${name.toUpperCase()}`);
    sw.addEventListener('click', () => { if (canControl(port)) send({ t: 'toggle', port, line: name }); });
    outputs.append(el('div', { class: 'output' }, sw, makeLamp(name)));
  }
  panel.append(outputs);
  const counter = el('fieldset', { class: 'counter' }, el('legend', { text: 'Frequenzcounter an DSR' }),
    el('output', { class: 'figures', 'aria-live': 'off' }));
  panel.append(counter);
  const range = el('input', { type: 'range', min: 10, max: 2000, value: 100, class: 'interval', 'aria-label': 'Impulse an DTR: ms' });
  const shown = el('output', { class: 'interval-text', text: ' 100 ms' });
  const start = el('button', { type: 'button', class: 'generator', text: 'Start' });
  range.addEventListener('input', () => { shown.textContent = ` ${range.value} ms`; });
  start.addEventListener('click', () => {
    const state = lab.ports[port] || {};
    if (canControl(port)) send({ t: 'generator', port, on: !state.generator, ms: Number(range.value) });
  });
  panel.append(el('fieldset', { class: 'pulses' }, el('legend', { text: 'Impulse an DTR' }), range, shown, start));
  const scope = el('div', { class: 'scope', role: 'img', 'aria-label': t('scope') });
  panel.append(el('figure', {}, scope, el('figcaption', { 'data-text': 'scope', text: t('scope') })));
  panel.append(traceRow(port));
  document.getElementById('panels').append(panel);
  lab.scopes[port] = makeScope(scope);
  return panel;
}

// Beside the scope strip: its last 10 s as VCD, and a recording from a Start to a Stop, which
// anyone watching may make (it changes nothing at the port).
function traceRow(port) {
  const save = el('a', { class: 'save-vcd', href: `download/port-${port}.vcd`, download: '', 'data-text': 'saveVcd', text: t('saveVcd') });
  const record = el('button', { type: 'button', class: 'trace', 'aria-pressed': 'false', text: t('startTrace') });
  record.addEventListener('click', () => send({ t: 'trace', port, on: !lab.tracing[port] }));
  const saved = el('a', { class: 'saved-vcd', download: '', hidden: true, 'data-text': 'savedTrace', text: t('savedTrace') });
  return el('p', { class: 'traces' }, save, ' ', record, ' ', saved);
}

function showTrace(port) {
  const panel = document.getElementById(`port-${port}`);
  if (!panel) return;
  const record = panel.querySelector('.trace');
  record.textContent = lab.tracing[port] ? t('stopTrace') : t('startTrace');
  record.setAttribute('aria-pressed', lab.tracing[port] ? 'true' : 'false');
  const saved = panel.querySelector('.saved-vcd');
  saved.hidden = !lab.recorded[port];
  if (lab.recorded[port]) saved.href = `download/recording.vcd?id=${encodeURIComponent(lab.recorded[port])}`;
}

function plotWidth(container) {
  return Math.max(200, Math.floor(container.getBoundingClientRect().width || 300));
}

function makeScope(container) {
  const lanes = INPUTS.map((name, i) => ({
    label: name.toUpperCase(), stroke: ['#c62828', '#1565c0', '#2e7d32', '#6a1b9a'][i], width: 2,
    paths: uPlot.paths.stepped({ align: 1 }), points: { show: false },
  }));
  return new uPlot({
    width: plotWidth(container), height: 150, legend: { show: false },
    scales: { x: { time: false, range: [-SCOPE_MS / 1000, 0] }, y: { range: [-0.2, 4] } },
    axes: [{ label: 's' }, {
      splits: () => INPUTS.map((_, i) => 3.4 - i),
      values: () => INPUTS.map((name) => name.toUpperCase()),
      size: 44, gap: 4,
    }],
    series: [{}, ...lanes],
    hooks: {
      // Times the inputs were not watched (the server busy with an interface's reset).
      draw: [(u) => {
        const { ctx } = u;
        ctx.save();
        ctx.fillStyle = 'rgba(0, 0, 0, 0.18)';
        for (const [a, b] of u.gaps || []) {
          const x0 = u.valToPos(a, 'x', true);
          const x1 = u.valToPos(b, 'x', true);
          ctx.fillRect(x0, u.bbox.top, Math.max(1, x1 - x0), u.bbox.height);
        }
        ctx.restore();
      }],
    },
  }, [[], [], [], [], []], container);
}

// The edges of one port as stepped lanes over the last 10 s: DSR on top, RI at the bottom;
// and the times the server could not watch the inputs, shaded.
function scopeData(port, nowMs) {
  const from = nowMs - SCOPE_MS;
  const all = lab.edges.filter((e) => e[0] === port);
  const edges = all.filter((e) => e[1] < INPUTS.length);
  const gaps = all.filter((e) => e[1] === INPUTS.length && e[3] >= from)
    .map(([, , a, b]) => [(Math.max(a, from) - nowMs) / 1000, (b - nowMs) / 1000]);
  const state = lab.ports[port] || {};
  const levels = INPUTS.map((name) => (state[name] === 1 ? 1 : 0));
  // Level at the window's start: the opposite of each line's first edge inside it.
  const start = levels.slice();
  for (let i = edges.length - 1; i >= 0; --i) {
    const [, line, ms, level] = edges[i];
    if (ms >= from) start[line] = level ? 0 : 1;
  }
  const lane = (i, level) => 3 - i + level * 0.8;
  const xs = [-SCOPE_MS / 1000];
  const current = start.slice();
  const ys = INPUTS.map((_, i) => [lane(i, current[i])]);
  for (const [, line, ms, level] of edges) {
    if (ms < from) continue;
    current[line] = level;
    xs.push((ms - nowMs) / 1000);
    INPUTS.forEach((_, i) => ys[i].push(lane(i, current[i])));
  }
  xs.push(0);
  INPUTS.forEach((_, i) => ys[i].push(lane(i, current[i])));
  return { data: [xs, ...ys], gaps };
}

function serverNow() { return performance.now() + lab.serverOffset; }

function drawScopes() {
  if (document.hidden) return;
  const now = serverNow();
  lab.edges = lab.edges.filter((e) => e[2] >= now - SCOPE_MS - 1000);
  lab.scopes.forEach((plot, port) => {
    if (!plot) return;
    // The panels settle their widths as others join them and as the window changes.
    const width = plotWidth(plot.root.parentElement);
    if (Math.abs(width - plot.width) > 2) plot.setSize({ width, height: 150 });
    const { data, gaps } = scopeData(port, now);
    plot.gaps = gaps;
    plot.setData(data);
  });
}

function counterText(c) {
  if (!c) return '';
  const blank = (n) => ` ${n}`;
  return `High : ${blank(Math.floor(c.high_ms))} ms\nLow  : ${blank(Math.floor(c.low_ms))} ms\nFreq : ${blank(c.hz.toFixed(2))}`;
}

function showPort(state) {
  const port = state.port;
  lab.ports[port] = state;
  const panel = document.getElementById(`port-${port}`);
  if (!panel) return;
  panel.classList.toggle('down', !state.up);
  // A port that is down says why, and shows no line: nothing is known of them.
  panel.querySelector('.status').textContent = state.up ? t('connected')
    : state.why ? `${t('disconnected')}: ${state.why}` : t('disconnected');
  const level = (name) => (state.up ? state[name] : null);
  for (const name of INPUTS) setLamp(panel.querySelector(`[data-lamp="${name}"]`), name, level(name));
  for (const name of OUTPUTS) {
    setLamp(panel.querySelector(`[data-lamp="${name}"]`), name, level(name));
    panel.querySelector(`[data-line="${name}"]`).setAttribute('aria-checked', state[name] ? 'true' : 'false');
  }
  panel.querySelector('.figures').textContent = counterText(state.counter);
  panel.querySelector('.generator').textContent = state.generator ? 'Stop' : 'Start';
  if (state.generator) panel.querySelector('.interval-text').textContent = ` ${state.generator_ms} ms`;
}

function showOwners() {
  const rows = [...document.querySelectorAll('.port')].map((p) => [Number(p.dataset.port), p]);
  const iface = document.getElementById('interface');
  if (!iface.hidden) rows.push([8, iface]);
  for (const [port, panel] of rows) {
    const owner = lab.owners[port];
    const mine = owner && lab.hello && owner.id === lab.hello.id;
    panel.querySelector('.owner').textContent = !owner ? t('free') : mine ? t('you') : `${t('heldBy')} ${owner.name}`;
    const take = panel.querySelector('.take');
    const role = lab.hello ? lab.hello.role : 'viewer';
    take.hidden = role === 'viewer' || (owner && !mine && role !== 'admin');
    take.dataset.action = mine ? 'release' : 'take';
    take.textContent = mine ? t('release') : owner ? t('takeBack') : t('take');
    const locked = !canControl(port);
    panel.classList.toggle('readonly', locked);
    for (const c of panel.querySelectorAll('button:not(.take):not(.trace), input')) {
      c.disabled = locked;
      c.setAttribute('aria-disabled', locked ? 'true' : 'false');
    }
  }
}

function makeInterface() {
  const panel = document.getElementById('interface');
  panel.hidden = false;
  panel.querySelector('.take').addEventListener('click', (ev) => send({ t: ev.currentTarget.dataset.action, port: 8 }));
  const dinBits = panel.querySelector('.din .bits');
  const doutBits = panel.querySelector('.dout .bits');
  for (let b = 0; b < 8; ++b) {
    dinBits.append(el('span', { class: 'bit', role: 'img', 'data-bit': String(b), 'aria-label': `D${b + 1} ${t('off')}`, text: '0' }));
    const sw = el('button', { type: 'button', class: 'switch', role: 'switch', 'aria-checked': 'false', 'data-bit': String(b), text: `D${b + 1}` });
    sw.addEventListener('click', () => {
      const value = (lab.iface ? lab.iface.dout : 0) ^ (1 << b);
      send({ t: 'dout', value });
    });
    doutBits.append(sw);
  }
  const ain = panel.querySelector('.ain .values');
  const aout = panel.querySelector('.aout .values');
  const channels = panel.querySelector('.channels');
  for (let ch = 1; ch <= 4; ++ch) {
    ain.append(el('span', { class: 'value', 'data-channel': String(ch) }, `A${ch}: `, el('output', { text: '–' })));
    const input = el('input', { type: 'number', min: 0, max: 255, value: 0, 'aria-label': `A${ch}` });
    const set = el('button', { type: 'button', text: t('set'), 'aria-label': `${t('set')} A${ch}` });
    set.addEventListener('click', () => {
      const value = Math.max(0, Math.min(255, Math.round(Number(input.value) || 0)));
      send({ t: 'aout', channel: ch, value });
    });
    aout.append(el('span', { class: 'value' }, input, set));
    channels.append(el('label', {}, el('input', { type: 'checkbox', class: 'channel', value: String(ch), checked: ch === 1 }), ` ${t('channel')} ${ch}`));
  }
  panel.querySelector('.record').addEventListener('click', () => {
    let mask = 0;
    for (const c of panel.querySelectorAll('.channel')) if (c.checked) mask |= 1 << (Number(c.value) - 1);
    send({ t: 'record', measurements: Number(panel.querySelector('.measurements').value),
      mask, ms: Number(panel.querySelector('.interval').value) });
  });
}

function showInterface(s) {
  lab.iface = s;
  const panel = document.getElementById('interface');
  panel.classList.toggle('down', !s.up);
  const state = s.up ? t('connected') : s.why ? `${t('disconnected')}: ${s.why}` : t('disconnected');
  panel.querySelector('.status').textContent = `${s.kind || ''} ${s.port || ''} ${state}`.trim();
  panel.querySelectorAll('.din .bit').forEach((b, i) => {
    const on = s.din >= 0 && (s.din >> i) & 1;
    b.textContent = on ? '1' : '0';
    b.classList.toggle('on', !!on);
    b.setAttribute('aria-label', `D${i + 1} ${on ? t('on') : t('off')}`);
  });
  panel.querySelectorAll('.dout .switch').forEach((b, i) => b.setAttribute('aria-checked', (s.dout >> i) & 1 ? 'true' : 'false'));
  panel.querySelectorAll('.ain output').forEach((o, i) => { o.textContent = s.ain[i] >= 0 ? String(s.ain[i]) : '–'; });
}

function showBlock(s) {
  lab.block = s;
  const panel = document.getElementById('interface');
  const progress = panel.querySelector('.progress');
  progress.max = Math.max(1, s.total || 1);
  progress.value = s.state === 'done' ? progress.max : s.done || 0;
  const words = { idle: '', recording: t('recording'), reading: `${t('reading')}: ${s.done || 0} / ${s.total || '?'} ${t('bytes')}`,
    done: `${t('done')}: ${s.total || 0} ${t('bytes')}`, failed: t('failed') };
  panel.querySelector('.progress-text').textContent = words[s.state] || '';
  panel.querySelector('.downloads').hidden = s.state !== 'done';
  if (s.state !== 'done' || !s.samples) return;
  const container = panel.querySelector('.plot');
  if (lab.blockPlot) lab.blockPlot.destroy();
  const n = s.samples.length ? s.samples[0].length : 0;
  const xs = Array.from({ length: n }, (_, j) => j * s.interval);
  lab.blockPlot = new uPlot({
    width: plotWidth(container), height: 220,
    scales: { x: { time: false } },
    axes: [{ label: 'ms' }, {}],
    series: [{ label: 'ms' }, ...s.channels.map((c, i) => ({
      label: `${t('channel')} ${c}`, stroke: ['#c62828', '#1565c0', '#2e7d32', '#6a1b9a'][i], width: 2 }))],
  }, [xs, ...s.samples], container);
}

function notice(text) {
  const n = document.getElementById('notice');
  n.textContent = text;
  clearTimeout(notice.timer);
  notice.timer = setTimeout(() => { n.textContent = ''; }, 5000);
}

function onMessage(m) {
  if (m.t === 'hello') {
    lab.hello = m;
    document.getElementById('panels').replaceChildren();
    lab.scopes = [];
    lab.tracing = [];
    m.ports.forEach((label, port) => makePanel(port, label));
    if (m.interface && !lab.ifaceMade) { makeInterface(); lab.ifaceMade = true; }
    document.getElementById('who').textContent = `${m.name}: ${t(m.role)}`;
    document.body.classList.toggle('viewer', m.role === 'viewer');
  } else if (m.t === 'lines') {
    if (typeof m.now === 'number') lab.serverOffset = m.now - performance.now();
    for (const s of m.ports) if (s.up !== undefined) showPort(s);
    for (const e of m.edges) lab.edges.push(e);
  } else if (m.t === 'owners') {
    lab.owners = m.held;
  } else if (m.t === 'interface') {
    showInterface(m.state);
  } else if (m.t === 'block') {
    showBlock(m.state);
  } else if (m.t === 'trace') {
    lab.tracing[m.port] = true;
    showTrace(m.port);
  } else if (m.t === 'recorded') {
    lab.tracing[m.port] = false;
    lab.recorded[m.port] = m.id;
    showTrace(m.port);
  } else if (m.t === 'refused') {
    lab.refusals.push(m);
    notice(m.why);
  }
  showOwners();
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const socket = new WebSocket(`${scheme}${location.host}${BASE}ws`);
  lab.socket = socket;
  socket.addEventListener('open', () => { document.getElementById('connection').textContent = ''; });
  socket.addEventListener('message', (ev) => { try { onMessage(JSON.parse(ev.data)); } catch (err) { console.error(err); } });
  socket.addEventListener('close', () => {
    document.getElementById('connection').textContent = t('reconnecting');
    setTimeout(connect, 1000);
  });
}

function applyLanguage() {
  document.documentElement.lang = lang;
  for (const e of document.querySelectorAll('[data-text]')) e.textContent = t(e.dataset.text);
  const button = document.getElementById('language');
  button.textContent = lang === 'de' ? 'EN' : 'DE';
  button.setAttribute('aria-label', t('language'));
  if (lab.hello) document.getElementById('who').textContent = `${lab.hello.name}: ${t(lab.hello.role)}`;
  lab.ports.forEach((s) => s && showPort(s));
  lab.ports.forEach((s, port) => s && showTrace(port));
  if (lab.iface) showInterface(lab.iface);
  if (lab.block) showBlock({ ...lab.block, samples: null });
  showOwners();
}

document.getElementById('language').addEventListener('click', () => {
  lang = lang === 'de' ? 'en' : 'de';
  applyLanguage();
});
// Through a class hub, the way back to the class page.
document.getElementById('class-link').hidden = BASE === '/';
applyLanguage();
setInterval(drawScopes, 100);
connect();
