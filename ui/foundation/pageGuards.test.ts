import { describe, expect, it } from 'vitest';
import { freshPlatform, settle } from '../test/harness';
import { installPageGuards, isDeveloperKey } from './pageGuards';

describe('page guards', () => {
  it.each([
    [{ key: 'F12', ctrlKey: false, shiftKey: false }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'J', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'u', ctrlKey: true, shiftKey: false }, true],
    [{ key: 'u', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true, shiftKey: false }, false],
    [{ key: 'U', ctrlKey: true, shiftKey: true }, false],
  ])('developer key %o: %s', (event, blocked) => {
    expect(isDeveloperKey(event)).toBe(blocked);
  });

  it('blocks the context menu and dragging; a double-click on a drag strip toggles maximise', async () => {
    const p = freshPlatform();
    installPageGuards();
    expect(window.__DESKTOP_SHELL__).toBe(true);
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    const drag = new Event('dragstart', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(drag);
    expect(drag.defaultPrevented).toBe(true);

    document.body.innerHTML = '<div data-drag-region><span id="strip"></span><button id="btn"></button></div>';
    document.getElementById('btn')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    document.getElementById('strip')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    document.getElementById('strip')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    await settle();
    // The move itself is the shell's; the page never asks for it twice.
    expect(p.callsOf('plugin:window|start_dragging')).toEqual([]);
    expect(p.callsOf('plugin:window|toggle_maximize')).toEqual([{ label: 'main' }]);
    document.body.innerHTML = '';
  });
});
