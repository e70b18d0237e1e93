/// <reference types="node" />
// The page's visible text held to the core's: one table of cases, and one allow-list of the
// characters that show as themselves, compared over every code point.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { plainlyPrintable, visibleText } from '../src/shared/outsideText';

// A copy of the UI elsewhere (the Node.js 18 check) is told where the tables are.
const dataDir =
  process.env.LARKSPAN_TEST_DATA ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..', 'tests', 'data');
const rangesFile = join(dataDir, '..', '..', 'libs', 'zorvel-core', 'src', 'support', 'printable_ranges.inc');
const rangesText = readFileSync(rangesFile, 'utf8');
// The table is made from one Unicode version; an engine of another version (an older Node.js)
// differs only in the characters assigned between them.
const tableUnicode = /\(Unicode ([0-9.]+)\)/.exec(rangesText)?.[1];
const writing = process.env.LARKSPAN_WRITE_PRINTABLE_RANGES === '1';

const cases = (JSON.parse(readFileSync(join(dataDir, 'visible_text.json'), 'utf8')) as {
  cases: { name: string; text: string; shown: string }[];
}).cases;

const hex = (n: number): string => `0x${n.toString(16).toUpperCase().padStart(4, '0')}`;

// The closed ranges of code points the page shows as themselves.
function pageRanges(): [number, number][] {
  const ranges: [number, number][] = [];
  let start = -1;
  for (let cp = 0; cp <= 0x110000; cp += 1) {
    const shown = cp < 0x110000 && (cp < 0xd800 || cp > 0xdfff) && plainlyPrintable(String.fromCodePoint(cp));
    if (shown && start < 0) start = cp;
    if (!shown && start >= 0) {
      ranges.push([start, cp - 1]);
      start = -1;
    }
  }
  return ranges;
}

describe('visible text, as the core shows it', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(visibleText(c.text)).toBe(c.shown);
  });

  it.skipIf(!writing && process.versions.unicode !== tableUnicode)('shows as themselves exactly the code points the core does', () => {
    const ranges = pageRanges();
    if (writing) {
      const head = rangesText
        .split('\n')
        .filter((line) => line.startsWith('//'))
        .map((line) => line.replace(/\(Unicode [0-9.]+\)/, `(Unicode ${process.versions.unicode})`));
      writeFileSync(rangesFile, [...head, ...ranges.map(([a, b]) => `{${hex(a)}, ${hex(b)}},`), ''].join('\n'));
      return;
    }
    const core = [...rangesText.matchAll(/^\{0x([0-9A-F]+), 0x([0-9A-F]+)\},$/gm)].map((m) => [parseInt(m[1], 16), parseInt(m[2], 16)]);
    expect(core.length).toBeGreaterThan(100);
    expect(core).toEqual(ranges);
  });
});
