/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { buildCsp } from './ui/csp';

// Fills the index page's security policy, allowing each inline script by the
// SHA-256 hash of its final text.
function contentSecurityPolicy(): Plugin {
  return {
    name: 'kestrix-csp',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const hashes = [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) =>
          createHash('sha256').update(m[1], 'utf8').digest('base64'),
        );
        return html.replace('%KESTRIX_CSP%', buildCsp(hashes));
      },
    },
  };
}

export default defineConfig({
  root: 'ui',
  base: '/',
  plugins: [react(), tailwindcss(), contentSecurityPolicy()],
  // JSON imports reach the page as one string for JSON.parse, which the
  // script engine reads far faster than the same data written as code.
  json: { stringify: true, namedExports: false },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // Stable names for the start-up script and the style sheet; no asset is
    // inlined into them.
    assetsInlineLimit: 0,
    // A view's chunk brings its own imports in: this webview fetches a
    // separately preloaded module a second time when the import asks for it.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        // All-ASCII scripts are held and read by the script engine as
        // one-byte text; a single Chinese character in a script makes the
        // whole of it two-byte text, which parses slower.
        charset: 'ascii',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    root: '.',
    // Tests wait for their conditions, not for a time: the limits are only
    // there to end a test that hangs, and are generous enough for a machine
    // whose every core is busy.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    // The page's tests run in a DOM environment with Testing Library; the
    // build tools' tests stay on plain Node.
    projects: [
      {
        extends: true,
        test: {
          name: 'ui',
          include: ['ui/**/*.test.{ts,tsx}'],
          environment: 'jsdom',
          setupFiles: ['ui/test/setup.ts'],
        },
      },
      {
        extends: true,
        test: { name: 'tools', include: ['tools/**/*.test.ts'], environment: 'node' },
      },
    ],
  },
});
