// Set-up of every front-end test that runs in the DOM environment.
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { installMatchMedia, resetMatchMedia } from './media';

if (typeof window !== 'undefined') {
  installMatchMedia();
  beforeEach(() => {
    // The services log freely; tests that check a line spy on the console themselves.
    vi.spyOn(console, 'log').mockImplementation(() => {});
    resetMatchMedia();
    localStorage.clear();
    document.documentElement.className = '';
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });
}
