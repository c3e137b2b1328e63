// Set-up of every front-end test that runs in the DOM environment.
import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { installMatchMedia, resetMatchMedia } from './media';

// A busy machine (the whole suite runs on every core at once, maybe beside
// other work) can take many seconds to render a view or highlight a block:
// waits give up only when something is wrong. Tests take this limit rather
// than a shorter one of their own.
configure({ asyncUtilTimeout: 60_000 });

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
