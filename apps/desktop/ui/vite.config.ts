import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { pageWithStaticShell } from './src/shell/staticShell';

// One chunk per role so the desktop program embeds a small, stable asset set: the main
// module (the shell and the first view's panels), the component library, the module runtime,
// shared components, icons, and the on-demand chunks: the Next Actions panel and one per other
// section (panels/sectionBodies.ts), with what two sections share in a chunk of its own.
// Earlier groups claim their modules first; a group never takes a section's modules, or the
// main module would import that section again.
const chunkGroups = [
  { name: 'runtime', test: /vite[\\/]preload-helper|modulepreload-polyfill/ },
  { name: 'preact', test: /node_modules[\\/]preact[\\/]/ },
  { name: 'icons', test: /src[\\/]shared[\\/]icons/ },
  { name: 'larkspan-shared', test: /src[\\/](shared|styles[\\/]refine)/ },
];

// The page preloads the runtime, the component library, the shared components and the
// icons, in that order, whatever order the bundler emitted them in.
const PRELOAD_ORDER = ['runtime-', 'preact-', 'larkspan-shared-', 'icons-'];

function orderPreloads(): Plugin {
  return {
    name: 'larkspan-order-preloads',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html: string) {
        const links = html.match(/^\s*<link rel="modulepreload"[^>]*>\n/gm) ?? [];
        if (links.length === 0) return html;
        const rank = (link: string) => {
          const index = PRELOAD_ORDER.findIndex((prefix) => link.includes(`/assets/${prefix}`));
          return index < 0 ? PRELOAD_ORDER.length : index;
        };
        const sorted = [...links].sort((a, b) => rank(a) - rank(b));
        let rest = html;
        for (const link of links) rest = rest.replace(link, '');
        return rest.replace(/(\s*<link rel="stylesheet")/, `\n${sorted.join('').replace(/\n$/, '')}$1`);
      },
    },
  };
}

// The shell's frame as static HTML in the built page's root (src/shell/staticShell.ts): the
// window paints it before any script has run (the entry module is async, so the parser never
// waits for it), and the app draws itself in its place once its module has run.
function staticShell(): Plugin {
  const frame = fileURLToPath(new URL('./src/shell/staticShell.html', import.meta.url));
  return {
    name: 'larkspan-static-shell',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const bundle = context.bundle ?? {};
        return pageWithStaticShell(html, readFileSync(frame, 'utf8'), (href) => {
          const asset = bundle[href.replace(/^\//, '')];
          return asset?.type === 'asset' ? String(asset.source) : undefined;
        });
      },
    },
  };
}

// Rollup's manual chunks: the first group whose pattern matches a module id names its chunk.
function chunkFor(id: string): string | undefined {
  return chunkGroups.find((group) => group.test.test(id))?.name;
}

export default defineConfig({
  base: '/',
  plugins: [staticShell(), orderPreloads()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    cssCodeSplit: true,
    rollupOptions: {
      output: {
        manualChunks: chunkFor,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    setupFiles: ['test/setup-dom.ts'],
  },
});
