// @vitest-environment node
// Every stylesheet parses cleanly: the bundler only warns about an unbalanced brace, and the
// rules after one are silently read as nested in the open block (a root-box rule was lost so).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { transform } from 'esbuild';
import { describe, expect, it } from 'vitest';

function cssFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return cssFiles(path);
    return entry.name.endsWith('.css') ? [path] : [];
  });
}

const SRC = join(__dirname, '..', 'src');

describe('stylesheets', () => {
  it.each(cssFiles(SRC).map((file) => relative(SRC, file)))('%s parses without a warning', async (file) => {
    const result = await transform(readFileSync(join(SRC, file), 'utf8'), { loader: 'css', logLevel: 'silent' });
    expect(result.warnings.map((w) => `${w.location?.line}: ${w.text}`)).toEqual([]);
  });
});
