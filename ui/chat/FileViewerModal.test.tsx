import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform } from '../test/harness';
import { FileViewerModal, VIEWER_PIECE_LINES } from './FileViewerModal';

describe('FileViewerModal', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('highlights a JSON file where the page may not create WebAssembly', async () => {
    freshPlatform();
    // The page's security policy refuses WebAssembly: any attempt throws.
    const refused = () => {
      throw new Error('Refused to create a WebAssembly object');
    };
    vi.stubGlobal('WebAssembly', new Proxy({}, { get: refused }));
    const error = vi.spyOn(console, 'error');
    render(
      <FileViewerModal isOpen onClose={() => {}} fileName="data.json" fileType="application/json" fileContent={'{\n  "a": [1, true]\n}'} />,
    );
    const code = screen.getByTestId('file-viewer-code');
    await waitFor(() => expect(code.querySelector('[data-file-piece]')).toHaveAttribute('data-file-piece', 'highlighted'));
    // Lines keep their numbers, the key and the value get colours of their own.
    expect(code.textContent).toBe('1{2  "a": [1, true]3}');
    const colours = new Set([...code.querySelectorAll('span[style]')].map((s) => (s as HTMLElement).style.color).filter(Boolean));
    expect(colours.size).toBeGreaterThan(2);
    expect(error).not.toHaveBeenCalled();
  });

  // An observer that finds the first two pieces it is given near the view.
  function stubNearView() {
    let seen = 0;
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private callback: IntersectionObserverCallback) {}
        observe(target: Element) {
          const near = seen++ < 2;
          queueMicrotask(() => this.callback([{ target, isIntersecting: near } as IntersectionObserverEntry], this as never));
        }
        unobserve() {}
        disconnect() {}
      },
    );
  }

  it('draws and highlights a large file only near the view, numbering its lines on', async () => {
    freshPlatform();
    stubNearView();
    const lines = Array.from({ length: 30_000 }, (_, i) => `  {"id": ${i}, "name": "item ${i}", "ok": true},`);
    render(<FileViewerModal isOpen onClose={() => {}} fileName="big.json" fileType="application/json" fileContent={lines.join('\n')} />);
    const code = screen.getByTestId('file-viewer-code');
    await waitFor(() => expect(code.querySelectorAll('[data-file-piece=highlighted]')).toHaveLength(2), { timeout: 20000 });
    expect(code.querySelectorAll('[data-file-piece=far]')).toHaveLength(30_000 / VIEWER_PIECE_LINES - 2);
    const second = code.querySelectorAll('[data-file-piece=highlighted]')[1];
    expect(second.firstElementChild!.textContent).toBe(`${VIEWER_PIECE_LINES + 1}${lines[VIEWER_PIECE_LINES]}`);
    expect(code.querySelectorAll('.flex')).toHaveLength(2 * VIEWER_PIECE_LINES);
  });

  it('shows a large plain file in pieces near the view with every line, blank ones too', async () => {
    freshPlatform();
    stubNearView();
    const lines = Array.from({ length: 5_000 }, (_, i) => (i % VIEWER_PIECE_LINES === VIEWER_PIECE_LINES - 1 ? '' : `line ${i}`));
    render(<FileViewerModal isOpen onClose={() => {}} fileName="big.txt" fileType="text/plain" fileContent={lines.join('\n')} />);
    const plain = screen.getByTestId('file-viewer-plain');
    await waitFor(() => expect(plain.children[0].textContent).not.toBe(''));
    const [first, second, third] = [...plain.children].map((c) => c.textContent);
    expect(first).toBe(`${lines.slice(0, VIEWER_PIECE_LINES).join('\n')}\n`);
    expect(second).toBe(`${lines.slice(VIEWER_PIECE_LINES, 2 * VIEWER_PIECE_LINES).join('\n')}\n`);
    expect(third).toBe('');
  });
});
