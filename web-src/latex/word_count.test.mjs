import { test } from 'node:test';
import assert from 'node:assert/strict';
import { countWords } from './word_count.js';

test('the word count keeps words and arguments, drops commands, comments and math signs', () => {
  const cases = [
    ['Hello world', 2],
    ['state-of-the-art', 1],
    ["don't stop", 2],
    ['中文字数统', 5],
    ['$x^2 + y_1$', 4],
    ['\\textbf{Bold} text', 2],
    ['\\section[short]{Long title}', 2],
    ['\\begin{theorem}Body\\end{theorem}', 1],
    ['a % comment words\nb', 2],
    // An escaped percent sign is text, not the start of a comment.
    ['50\\% of cases', 3],
    ['100\\%', 1],
    // After a line break command the comment starts again.
    ['line\\\\% gone', 1],
    ['\\makeatletter\\@foo bar', 1],
    ['', 0],
  ];
  for (const [text, n] of cases) assert.equal(countWords(text), n, text);
});
