import { describe, expect, it, vi } from 'vitest';
import { ShortcutService } from './ShortcutService';

function keydown(key: string, mods: { ctrl?: boolean; shift?: boolean; meta?: boolean } = {}, target?: HTMLElement) {
  const event = new KeyboardEvent('keydown', {
    key,
    ctrlKey: !!mods.ctrl,
    shiftKey: !!mods.shift,
    metaKey: !!mods.meta,
    bubbles: true,
    cancelable: true,
  });
  if (target) Object.defineProperty(event, 'target', { value: target });
  const stop = vi.spyOn(event, 'stopPropagation');
  return { event, stop };
}

function field(tag: 'input' | 'textarea' | 'div') {
  const el = document.createElement(tag);
  if (tag === 'div') el.contentEditable = 'true';
  return el;
}

describe('ShortcutService', () => {
  it('runs a predefined command in its scope and stops the key event', async () => {
    const service = new ShortcutService();
    const newChat = vi.fn();
    service.register({ id: 'new-chat', keys: ['x'], scope: 'global', priority: 99, execute: newChat });
    // A registration of a predefined id keeps its keys and scope.
    expect(service.getAll().find((c) => c.id === 'new-chat')).toMatchObject({ keys: ['cmd+n', 'ctrl+n'], scope: 'chat' });

    const outside = keydown('n', { ctrl: true });
    expect(service.handleKeyDown(outside.event)).toBe(false);
    expect(outside.event.defaultPrevented).toBe(false);

    service.setActiveScope('chat');
    const inside = keydown('n', { ctrl: true });
    expect(service.handleKeyDown(inside.event)).toBe(true);
    expect(inside.event.defaultPrevented).toBe(true);
    expect(inside.stop).toHaveBeenCalled();
    await Promise.resolve();
    expect(newChat).toHaveBeenCalledOnce();
  });

  it.each([
    // Fields keep their keys, except the combinations that still count while typing.
    ['input', 'f', true, false],
    ['input', 'h', true, false],
    ['textarea', ',', true, true],
    ['div', 'n', true, true],
    ['input', 'escape', false, true],
  ] as const)('in a %s, %s (ctrl %s) is a shortcut: %s', (tag, k, ctrl, handled) => {
    const service = new ShortcutService();
    service.register({ id: 'esc', keys: ['escape'], execute: () => {} });
    service.setActiveScope(k === 'n' ? 'chat' : 'models');
    expect(service.handleKeyDown(keydown(k === 'escape' ? 'Escape' : k, { ctrl }, field(tag)).event)).toBe(handled);
  });

  it('skips a command whose condition fails, and one that is disabled', () => {
    const service = new ShortcutService();
    service.setActiveScope('chat');
    service.getAll();
    service.setCondition('new-chat', () => false);
    expect(service.handleKeyDown(keydown('n', { ctrl: true }).event)).toBe(false);
    service.setCondition('new-chat', undefined);
    service.disable('new-chat');
    expect(service.handleKeyDown(keydown('n', { ctrl: true }).event)).toBe(false);
  });

  it('orders commands on one key by priority, equal priorities by insertion', async () => {
    const service = new ShortcutService();
    const ran: string[] = [];
    service.register({ id: 'low', keys: ['ctrl+k'], priority: 1, execute: () => void ran.push('low') });
    service.register({ id: 'first', keys: ['ctrl+k'], priority: 5, execute: () => void ran.push('first') });
    service.register({ id: 'second', keys: ['ctrl+k'], priority: 5, execute: () => void ran.push('second') });
    expect(service.checkConflicts(['ctrl+k']).map((c) => c.id)).toEqual(['first', 'second', 'low']);
    service.handleKeyDown(keydown('k', { ctrl: true }).event);
    await Promise.resolve();
    expect(ran).toEqual(['first']);
  });

  it('refuses invalid commands', () => {
    const service = new ShortcutService();
    expect(() => service.register({ id: '', keys: ['a'], execute: () => {} })).toThrow('Shortcut command must have an ID');
    expect(() => service.register({ id: 'x', keys: [], execute: () => {} })).toThrow(
      'Shortcut command must have at least one key combination',
    );
    expect(() => service.register({ id: 'x', keys: ['ctrl+'], execute: () => {} })).toThrow(
      'Invalid shortcut "ctrl+": Shortcut must have a key',
    );
  });

  it('reports each execution to its listeners, failures included', async () => {
    const service = new ShortcutService();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const events: unknown[] = [];
    service.addEventListener(() => {
      throw new Error('listener bug');
    });
    service.addEventListener((e) => events.push(e));
    service.getAll();
    service.updateExecuteFunction('open-settings', () => {
      throw new Error('boom');
    });
    service.handleKeyDown(keydown(',', { ctrl: true }).event);
    await Promise.resolve();
    await Promise.resolve();
    expect(events).toEqual([
      expect.objectContaining({ commandId: 'open-settings', keys: 'ctrl+,', executed: false, error: 'boom', scope: 'global' }),
    ]);
  });
});
