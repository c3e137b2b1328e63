import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform } from '../test/harness';
import { FileViewerModal } from './FileViewerModal';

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
    await waitFor(() => expect(code).toHaveAttribute('data-highlighted', 'true'));
    // Lines keep their numbers, the key and the value get colours of their own.
    expect(code.textContent).toBe('1{2  "a": [1, true]3}');
    const colours = new Set([...code.querySelectorAll('span[style]')].map((s) => (s as HTMLElement).style.color).filter(Boolean));
    expect(colours.size).toBeGreaterThan(2);
    expect(error).not.toHaveBeenCalled();
  });
});
