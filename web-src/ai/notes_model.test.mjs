import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildQuotePrefix, composeMessage, noteAsQuote, newChatQuote, toolbarPosition, popoverPosition, attachBarModel,
  selectionToPlainText, tidySelectionText,
} from './notes_model.js';

test('two quotes and a note give three parts, then a blank line and the typed text', () => {
  const prefix = buildQuotePrefix([{ quote: 'a\nb' }, { quote: '$x$' }], [{ quote: 'c', comment: 'why?' }]);
  assert.equal(prefix, '> [Quoted from previous AI reply]:\n> a\n> b\n\n'
    + '> [Quoted from previous AI reply]:\n> $x$\n\n'
    + '[Note on AI reply]\nExcerpt:\n> c\nUser note: why?');
  assert.equal(composeMessage(prefix, 'please').endsWith('User note: why?\n\nplease'), true);
  assert.equal(composeMessage('', 'only typed'), 'only typed');
  assert.equal(composeMessage('> q', ''), '> q');
  // A note saved without a comment is sent as a follow-up mark.
  assert.equal(buildQuotePrefix([], [{ quote: 'e', comment: '' }]), '[Note on AI reply]\nExcerpt:\n> e\nUser marked this excerpt for follow-up.');
  assert.equal(buildQuotePrefix([], [{ comment: 'no quote' }]), '[Note on AI reply]\nUser note: no quote');
});

test('quote chips from notes and new quote ids', () => {
  assert.equal(noteAsQuote({ quote: 'q', comment: 'c' }), 'q\n(Note: c)');
  assert.equal(noteAsQuote({ quote: 'q' }), 'q');
  assert.deepEqual(newChatQuote('m1', 'x', 1700000000123, 0.5), { id: 'q_1700000000123_8000', msgId: 'm1', quote: 'x' });
  assert.equal(newChatQuote(undefined, 'x', 1, 0).id, 'q_1_0000');
});

test('the toolbar goes above the selection, below it at the top of the window, and stays inside', () => {
  const view = { width: 1000, height: 700 };
  assert.deepEqual(toolbarPosition({ left: 400, top: 300, width: 200, bottom: 320 }, { width: 220, height: 32 }, view), { left: 390, top: 260 });
  assert.deepEqual(toolbarPosition({ left: 400, top: 20, width: 200, bottom: 40 }, { width: 0, height: 0 }, view), { left: 390, top: 48 });
  assert.deepEqual(toolbarPosition({ left: -50, top: 300, width: 10, bottom: 310 }, { width: 220, height: 32 }, view).left, 8);
  assert.deepEqual(toolbarPosition({ left: 990, top: 300, width: 10, bottom: 310 }, { width: 220, height: 32 }, view).left, 772);
  assert.deepEqual(toolbarPosition({ left: 400, top: 5, width: 10, bottom: 695 }, { width: 220, height: 32 }, view).top, 660);
  // The popover goes below its anchor, above it near the bottom, and keeps 10 px from the edges.
  assert.deepEqual(popoverPosition({ left: 100, top: 100, bottom: 120 }, { width: 320, height: 220 }, view), { left: 100, top: 128 });
  assert.deepEqual(popoverPosition({ left: 900, top: 600, bottom: 620 }, { width: 320, height: 220 }, view), { left: 670, top: 372 });
  assert.deepEqual(popoverPosition({ left: 0, top: 100, bottom: 600 }, { width: 320, height: 220 }, view), { left: 10, top: 10 });
  assert.deepEqual(popoverPosition(null, { width: 0, height: 0 }, view), { left: 500, top: 168 });
});

test('the attach bar shows in an AI mode with pending annotations or notes', () => {
  const a = [{ status: 'pending' }, { status: 'sent' }, {}];
  assert.deepEqual(attachBarModel({ aiMode: true, annotations: a, notes: [{ status: 'sent' }] }), { shown: true, annotations: 2, notes: 0 });
  assert.deepEqual(attachBarModel({ aiMode: false, annotations: a, notes: [] }).shown, false);
  assert.deepEqual(attachBarModel({ aiMode: true, annotations: [], notes: [{ status: 'pending' }] }), { shown: true, annotations: 0, notes: 1 });
  assert.equal(attachBarModel({ aiMode: true, annotations: [], notes: [] }).shown, false);
});

test('a selection becomes clean text: lists, code fences, table cells and blocks', () => {
  const t = (s) => ({ nodeType: 3, nodeName: '#text', nodeValue: s, childNodes: [] });
  const el = (name, ...kids) => ({ nodeType: 1, nodeName: name, childNodes: kids });
  const frag = el('#document-fragment',
    el('P', t('Intro  '), el('STRONG', t('bold')), el('BR'), t('next')),
    el('UL', el('LI', t(' one ')), el('LI', t('two'))),
    el('PRE', el('CODE', t('x = 1\n'))),
    el('TABLE', el('TBODY', el('TR', el('TD', t(' a ')), el('TD', t('b'))))),
    t('$x$'));
  assert.equal(tidySelectionText(selectionToPlainText(frag)), 'Intro  bold\nnext\n\n- one\n\n- two\n\n```\nx = 1\n```\n\na | b |\n\n$x$');
  assert.equal(tidySelectionText('a  \t\nb\n\n\n\nc  '), 'a\nb\n\nc');
});
