// The lamps of the lines, as the lab's page and the class page both show them: a dot, the
// line's name and its level in words ("+12 V", "−12 V", "–" while nothing is known of it),
// and an accessible name that says the same.
'use strict';

const volmikLamps = (() => {
  const MINUS = '\u221212 V';
  const PLUS = '+12 V';
  const NONE = '\u2013';
  const span = (className, text) => {
    const e = document.createElement('span');
    e.className = className;
    if (text !== undefined) e.textContent = text;
    e.setAttribute('aria-hidden', 'true');
    return e;
  };
  function make(name) {
    const lamp = document.createElement('span');
    lamp.className = 'lamp';
    lamp.setAttribute('role', 'img');
    lamp.dataset.lamp = name;
    lamp.setAttribute('aria-label', `${name.toUpperCase()} ${MINUS}`);
    lamp.append(span('dot'), span('name', name.toUpperCase()), span('level', MINUS));
    return lamp;
  }
  // level null: nothing known of the line (its port is down); unknownText says so in words.
  function set(lamp, name, level, unknownText) {
    const on = level === 1 || level === true;
    const text = level === null ? NONE : on ? PLUS : MINUS;
    lamp.classList.toggle('on', on);
    lamp.classList.toggle('unknown', level === null);
    lamp.setAttribute('aria-label', `${name.toUpperCase()} ${level === null ? unknownText : text}`);
    lamp.querySelector('.level').textContent = text;
  }
  return { make, set, MINUS, PLUS };
})();
