// The class page: one tile a bench, in the class file's order, kept up to date from one
// WebSocket to the hub (each tile at most 5 updates a second). A tile shows whether its bench is
// there, each port's lamps and switches and who holds it; its name opens the bench's whole
// page through the hub.
'use strict';

const TEXTS = {
  en: {
    title: 'volmik class', connected: 'connected', connecting: 'connecting…', offlineSince: 'offline since',
    readOnlyViewer: 'You are watching: the switches are read-only.',
    readOnlyLink: 'Read-only: the class has a viewer link to this bench.',
    free: 'free', you: 'you control it', heldBy: 'held by', portDown: 'disconnected',
    viewer: 'You are watching the class.', controller: 'You may switch the lines of free ports.',
    admin: 'You may switch every port and take ports back.', noState: 'not known',
    reconnecting: 'Connection to the class hub lost; trying again…', language: 'Deutsch',
  },
  de: {
    title: 'volmik-Klasse', connected: 'verbunden', connecting: 'verbinde …', offlineSince: 'getrennt seit',
    readOnlyViewer: 'Sie schauen zu: die Schalter sind gesperrt.',
    readOnlyLink: 'Nur lesen: die Klasse hat für diesen Platz einen Link zum Zuschauen.',
    free: 'frei', you: 'Sie steuern ihn', heldBy: 'gesteuert von', portDown: 'getrennt',
    viewer: 'Sie schauen der Klasse zu.', controller: 'Sie dürfen die Leitungen freier Ports schalten.',
    admin: 'Sie dürfen jeden Port schalten und Ports zurückholen.', noState: 'unbekannt',
    reconnecting: 'Verbindung zum Klassenrechner verloren; neuer Versuch …', language: 'English',
  },
};
const INPUTS = ['dsr', 'cts', 'dcd', 'ri'];
const OUTPUTS = ['dtr', 'rts', 'txd'];

let lang = (navigator.languages || [navigator.language || 'en'])
  .some((l, i) => i === 0 && l.toLowerCase().startsWith('de')) ? 'de' : 'en';
const t = (key) => TEXTS[lang][key] || key;

// What the page knows; tests read it through window.room.
const room = { hello: null, benches: [], refusals: [], updates: [], socket: null };
window.room = room;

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
  if (room.socket && room.socket.readyState === WebSocket.OPEN) room.socket.send(JSON.stringify(message));
}

const pad = (n) => String(n).padStart(2, '0');
const clock = (ms) => { const d = new Date(ms); return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`; };

function mayControl(bench, port) {
  if (!room.hello || room.hello.role === 'viewer' || !bench.controls || bench.state !== 'connected') return false;
  const owner = bench.owners[port];
  return !owner || owner.id === room.hello.id;
}

function ownerText(owner) {
  if (!owner) return t('free');
  if (room.hello && owner.id === room.hello.id) return t('you');
  return `${t('heldBy')} ${owner.name}`;
}

function makeTile(bench) {
  const tile = el('section', { class: 'tile', 'data-bench': bench.name, 'aria-labelledby': `bench-${bench.bench}` });
  tile.append(el('h2', { id: `bench-${bench.bench}` },
    el('a', { href: `/bench/${encodeURIComponent(bench.name)}/`, text: bench.name })));
  tile.append(el('p', { class: 'state', role: 'status' }));
  tile.append(el('p', { class: 'readonly-note', hidden: true }));
  tile.append(el('div', { class: 'ports' }));
  document.getElementById('tiles').append(tile);
  return tile;
}

function makePort(benchIndex, p) {
  const row = el('div', { class: 'port', 'data-port': String(p.port) });
  row.append(el('h3', {}, el('span', { class: 'label', text: p.label }), el('span', { class: 'owner' })));
  const inputs = el('div', { class: 'inputs' });
  for (const name of INPUTS) inputs.append(volmikLamps.make(name));
  const outputs = el('div', { class: 'outputs' });
  for (const name of OUTPUTS) {
    const sw = el('button', { type: 'button', class: 'switch', role: 'switch', 'aria-checked': 'false', 'data-line': name,
      'aria-label': `Change ${name.toUpperCase()} (${p.label})` }, `Change ${name.toUpperCase()}`);
    sw.addEventListener('click', () => {
      const bench = room.benches[benchIndex];
      if (bench && mayControl(bench, p.port)) send({ t: 'toggle', bench: benchIndex, port: p.port, line: name });
    });
    outputs.append(sw);
  }
  row.append(inputs, outputs);
  return row;
}

function showTile(bench) {
  room.benches[bench.bench] = bench;
  const tile = document.querySelector(`.tile[data-bench="${CSS.escape(bench.name)}"]`) || makeTile(bench);
  tile.classList.toggle('offline', bench.state === 'offline');
  tile.querySelector('.state').textContent = bench.state === 'connected' ? t('connected')
    : bench.state === 'connecting' ? t('connecting') : `${t('offlineSince')} ${clock(bench.since)}: ${bench.why}`;
  const viewer = !room.hello || room.hello.role === 'viewer';
  const note = tile.querySelector('.readonly-note');
  note.hidden = !viewer && bench.controls;
  note.textContent = viewer ? t('readOnlyViewer') : bench.controls ? '' : t('readOnlyLink');
  const ports = tile.querySelector('.ports');
  // The bench's ports as it names them now (they may change when it starts again).
  const labels = bench.ports.map((p) => p.label).join('\n');
  if (ports.dataset.labels !== labels) {
    ports.replaceChildren(...bench.ports.map((p) => makePort(bench.bench, p)));
    ports.dataset.labels = labels;
  }
  for (const p of bench.ports) {
    const row = ports.querySelector(`.port[data-port="${p.port}"]`);
    const known = bench.state === 'connected' && p.up;
    for (const name of INPUTS) volmikLamps.set(row.querySelector(`[data-lamp="${name}"]`), name, known ? p[name] : null, t('noState'));
    row.querySelector('.owner').textContent = known ? ownerText(bench.owners[p.port]) : t('portDown');
    const locked = !mayControl(bench, p.port) || !known;
    for (const name of OUTPUTS) {
      const sw = row.querySelector(`[data-line="${name}"]`);
      sw.setAttribute('aria-checked', known && p[name] ? 'true' : 'false');
      sw.disabled = locked;
      sw.setAttribute('aria-disabled', locked ? 'true' : 'false');
    }
  }
}

function notice(text) {
  const n = document.getElementById('notice');
  n.textContent = text;
  clearTimeout(notice.timer);
  notice.timer = setTimeout(() => { n.textContent = ''; }, 5000);
}

function onMessage(m) {
  if (m.t === 'class') {
    room.hello = m;
    document.getElementById('tiles').replaceChildren();
    document.getElementById('who').textContent = `${m.name}: ${t(m.role)}`;
    m.benches.forEach(showTile);
  } else if (m.t === 'tiles') {
    for (const b of m.benches) room.updates[b.bench] = (room.updates[b.bench] || 0) + 1;
    m.benches.forEach(showTile);
  } else if (m.t === 'refused') {
    room.refusals.push(m);
    const bench = room.benches[m.bench];
    notice(bench ? `${bench.name}: ${m.why}` : m.why);
  }
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const socket = new WebSocket(`${scheme}${location.host}/ws`);
  room.socket = socket;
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
  if (room.hello) document.getElementById('who').textContent = `${room.hello.name}: ${t(room.hello.role)}`;
  room.benches.forEach((b) => b && showTile(b));
}

document.getElementById('language').addEventListener('click', () => {
  lang = lang === 'de' ? 'en' : 'de';
  applyLanguage();
});
applyLanguage();
connect();
