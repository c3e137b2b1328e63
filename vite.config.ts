/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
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
  plugins: [react(), contentSecurityPolicy()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // One script bundle and one style sheet with stable names.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    root: '.',
    include: ['ui/**/*.test.{ts,tsx}', 'tools/**/*.test.ts'],
    environment: 'node',
  },
});
