import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pressMovesWindow, installWindowControls } from './window_controls.js';

// An element whose ancestors (itself first) match the given selectors.
const element = (...matching) => ({
  closest: (selector) => (selector.split(',').some((s) => matching.includes(s.trim())) ? {} : null),
});

test('presses on controls keep their clicks; the rest of the top bar moves the window', () => {
  const cases = [
    { target: element(), moves: true },
    { target: element('button'), moves: false },
    { target: element('input'), moves: false },
    { target: element('a'), moves: false },
    { target: element('.win-controls'), moves: false },
    { target: element('.seg-btn'), moves: false },
    { target: element('[draggable="true"]'), moves: false },
    { target: null, moves: true },
  ];
  for (const { target, moves } of cases) assert.equal(pressMovesWindow(target), moves, JSON.stringify(target));
});

test('without a host window the window buttons are hidden', () => {
  const controls = { style: {} };
  const doc = { getElementById: (id) => (id === 'winControls' ? controls : null), body: null };
  installWindowControls({ g: { __HOST_WIN__: null }, doc });
  assert.equal(controls.style.display, 'none');
});
