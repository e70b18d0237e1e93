/// <reference types="node" />
// The page's secret test and hint quoting, held to the core's shared tables.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { containsSecretMarker, looksLikeSecret, TOKEN_PREFIXES } from '../src/bridge/text-tests';
import { shellQuoteArg } from '../src/panels/projects/projectsModel';
import { plainlyPrintable } from '../src/shared/outsideText';

// A copy of the UI elsewhere (the Node.js 18 check) is told where the tables are.
const dataDir =
  process.env.LARKSPAN_TEST_DATA ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..', 'tests', 'data');
const shared = (name: string): string => readFileSync(join(dataDir, name), 'utf8');
const secretShapesText = shared('secret_shapes.json');
const commandArgsText = shared('command_args.json');

interface SecretShape {
  name: string;
  text: string;
  secret: boolean;
}

const secretShapes = JSON.parse(secretShapesText) as {
  token_prefixes: { prefix: string; min_tail: number; body?: string }[];
  cases: SecretShape[];
};
const commandArgs = JSON.parse(commandArgsText) as {
  cases: { name: string; value: string; quoted: string }[];
  characters: { code_point: number; shown: boolean }[];
};

describe('the secret-looking test', () => {
  it('keeps the core token-prefix table', () => {
    expect(
      TOKEN_PREFIXES.map((p) => ({ prefix: p.prefix, min_tail: p.minTail, ...(p.body ? { body: p.body } : {}) })),
    ).toEqual(secretShapes.token_prefixes);
  });

  it.each(secretShapes.cases.map((c) => [c.name, c] as const))('%s', (_name, shape) => {
    expect(looksLikeSecret(shape.text)).toBe(shape.secret);
    expect(looksLikeSecret(`note: ${shape.text}`)).toBe(shape.secret);
    // The guards' marker test is at least as strict.
    if (shape.secret) expect(containsSecretMarker(shape.text)).toBe(true);
  });
});

describe('hint quoting', () => {
  it.each(commandArgs.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expect(shellQuoteArg(c.value)).toBe(c.quoted);
  });
});

describe('what shows as itself', () => {
  it.each(commandArgs.characters.map((c) => [c.code_point.toString(16), c] as const))('U+%s', (_cp, c) => {
    expect(plainlyPrintable(String.fromCodePoint(c.code_point))).toBe(c.shown);
  });

  // The core keeps the allow-list as a table of hidden ranges; every code point is held to it.
  // An engine of an older Unicode has not assigned the newest characters yet and hides them.
  it('is the core table, code point for code point', () => {
    const source = readFileSync(
      join(dataDir, '..', '..', 'libs', 'zorvel-core', 'src', 'support', 'shown_characters.cpp'),
      'utf8',
    );
    const ranges = [...source.matchAll(/\{0x([0-9A-F]+), 0x([0-9A-F]+)\}/g)].map((m) => [
      parseInt(m[1], 16),
      parseInt(m[2], 16),
    ]);
    expect(ranges.length).toBeGreaterThan(100);
    const differ: string[] = [];
    let at = 0;
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      while (at < ranges.length && ranges[at][1] < cp) at++;
      const coreShows = !(at < ranges.length && ranges[at][0] <= cp);
      const surrogate = cp >= 0xd800 && cp <= 0xdfff;
      const ch = String.fromCodePoint(cp);
      const olderUnicode = coreShows && /\p{Cn}/u.test(ch);
      if (!surrogate && !olderUnicode && coreShows !== plainlyPrintable(ch)) differ.push(cp.toString(16));
    }
    expect(differ.slice(0, 20)).toEqual([]);
  });
});
