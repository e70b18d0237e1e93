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
});
