// The composer and its attachments: the send rules, the attachment menu, and
// picked files checked by size before they are read.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPlatform } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import type { LocalModel } from '../ollama/types';
import { bytesToBase64, formatFileSize, getFileMimeType, selectImageAttachments, selectTextFileAttachments } from './attachments';
import { ChatComposer } from './ChatComposer';

const MiB = 1024 * 1024;
const model = (capabilities: string[]): LocalModel =>
  ({ name: 'm', model: 'm', modified_at: '', size: 1, digest: 'd', details: { families: [] }, capabilities }) as LocalModel;

let p: PlatformDouble;
let alerts: string[];
beforeEach(() => {
  p = freshPlatform();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((m) => void alerts.push(String(m)));
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

/** Files the dialog "picks": path → size; reading returns that many bytes. */
function pickFiles(files: Record<string, number>) {
  p.handle('plugin:dialog|open', () => Object.keys(files));
  p.handle('plugin:fs|stat', ({ path }) => ({ isFile: true, isDirectory: false, isSymlink: false, size: files[path as string], mtime: null }));
  p.handle('plugin:fs|read_file', ({ path }) => bytesToBase64(new Uint8Array(files[path as string]).fill(65)));
}

describe('attachment helpers', () => {
  it.each([
    ['notes.TXT', 'text/plain'],
    ['Makefile', 'text/plain'],
    ['a.b.tsx', 'text/typescript'],
    ['lib.rs', 'text/x-rustsrc'],
    ['data.json', 'application/json'],
    ['x.unknown', 'text/plain'],
  ])('%s is %s', (name, type) => expect(getFileMimeType(name)).toBe(type));

  it.each([
    [0, '0 Bytes'],
    [1000, '1000 Bytes'],
    [1536, '1.5 KB'],
    [2048, '2 KB'],
    [MiB, '1 MB'],
  ])('formatFileSize(%i) is %s', (n, text) => expect(formatFileSize(n)).toBe(text));

  it('refuses a 2 GB file by its size without reading it', async () => {
    pickFiles({ '/home/u/huge.txt': 2 * 1024 * MiB, '/home/u/ok.md': 5 });
    const files = await selectTextFileAttachments();
    expect(alerts).toEqual(['File "huge.txt" exceeds 1MB limit and will be skipped.']);
    expect(p.callsOf('plugin:fs|read_file').map((c) => c.path)).toEqual(['/home/u/ok.md']);
    expect(files).toMatchObject([{ fileName: 'ok.md', fileSize: 5, fileType: 'text/markdown', content: 'AAAAA' }]);
  });

  it('attaches the 2 MiB image and skips the 11 MiB one after one alert; exactly 10 MiB is accepted', async () => {
    pickFiles({ '/a/big.png': 11 * MiB, '/a/small.png': 2 * MiB, '/a/edge.jpg': 10 * MiB });
    // The sizes come from the files' metadata; the bytes read stay small here.
    p.handle('plugin:fs|read_file', ({ path }) => bytesToBase64(new TextEncoder().encode(String(path))));
    const images = await selectImageAttachments();
    expect(alerts).toEqual(['Image "big.png" exceeds 10MB limit and will be skipped.']);
    expect(images.map((b) => atob(b))).toEqual(['/a/small.png', '/a/edge.jpg']);
  });

  it('a read failure alerts with the path and goes on', async () => {
    pickFiles({ '/a/gone.txt': 3, '/a/here.txt': 2 });
    p.handle('plugin:fs|read_file', ({ path }) => {
      if (path === '/a/gone.txt') throw new Error('No such file');
      return bytesToBase64(new Uint8Array([104, 105]));
    });
    const files = await selectTextFileAttachments();
    expect(alerts).toEqual(['Failed to load file: /a/gone.txt']);
    expect(files.map((f) => f.content)).toEqual(['hi']);
  });
});

describe('ChatComposer', () => {
  function renderComposer(capabilities = ['completion'], over: Partial<Parameters<typeof ChatComposer>[0]> = {}) {
    const onSend = vi.fn();
    render(
      <ChatComposer
        selectedModel={model(capabilities)}
        isLoading={false}
        error={null}
        isThinkingEnabled
        onThinkingEnabledChange={() => {}}
        onSend={onSend}
        onStop={() => {}}
        onViewFile={() => {}}
        {...over}
      />,
    );
    return { onSend, input: screen.getByTestId('composer-input') as HTMLTextAreaElement };
  }

  it('sends the text untrimmed on Enter with the attachments, then empties; blank text sends nothing and keeps them', async () => {
    pickFiles({ '/a/x.png': 3 });
    const { onSend, input } = renderComposer(['completion', 'vision']);
    fireEvent.click(screen.getByTestId('attachment-button'));
    fireEvent.click(screen.getByTestId('upload-image'));
    await waitFor(() => expect(screen.getByAltText('Image 1')).toBeInTheDocument());
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.getByAltText('Image 1')).toBeInTheDocument();
    fireEvent.change(input, { target: { value: ' hi ' } });
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(onSend).not.toHaveBeenCalled();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onSend).toHaveBeenCalledWith(' hi ', [bytesToBase64(new Uint8Array(3).fill(65))], []);
    expect(input.value).toBe('');
    expect(screen.queryByAltText('Image 1')).toBeNull();
  });

  it('offers images only to a vision model, thinking only to a thinking model, and stop while loading', () => {
    renderComposer(['completion', 'thinking'], { isLoading: true, error: 'boom' });
    expect(screen.getByRole('alert')).toHaveTextContent('boom');
    expect(screen.getByTestId('thinking-toggle')).toBeDisabled();
    expect(screen.getByTestId('composer-stop')).toBeInTheDocument();
    expect(screen.getByTestId('composer-input')).toBeDisabled();
  });

  it('without vision the menu has only the text-file entry', () => {
    renderComposer();
    fireEvent.click(screen.getByTestId('attachment-button'));
    expect(screen.queryByTestId('upload-image')).toBeNull();
    expect(screen.getByTestId('upload-text-file')).toBeInTheDocument();
    expect(screen.queryByTestId('thinking-toggle')).toBeNull();
  });
});
