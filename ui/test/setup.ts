// Set-up of every front-end test that runs in the DOM environment.
import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { installMatchMedia, resetMatchMedia } from './media';

// A busy machine (the whole suite runs on every core at once) can take well
// over a second to render a view: waits give up only when something is wrong.
configure({ asyncUtilTimeout: 5000 });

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
