import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import i18n from '../i18n';
import { joinClassNames } from './classNames';
import { ConfirmDialog } from './ConfirmDialog';
import { formatWait, ServerWait, waitStartOf } from './ServerWait';
import { placeTooltip, Tooltip } from './Tooltip';

const box = (left: number, top: number, width: number, height: number) => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});
const viewport = { width: 800, height: 600 };
const hint = { width: 100, height: 20 };

describe('placeTooltip', () => {
  it.each([
    ['top, room above', box(300, 100, 40, 20), 'top', { x: 270, y: 72, side: 'top' }],
    ['top at the window top flips below', box(300, 2, 40, 20), 'top', { x: 270, y: 30, side: 'bottom' }],
    ['bottom at the window bottom flips above', box(300, 575, 40, 20), 'bottom', { x: 270, y: 547, side: 'top' }],
    ['left at the window edge flips right', box(5, 100, 40, 20), 'left', { x: 53, y: 100, side: 'right' }],
    ['right at the window edge flips left', box(740, 100, 40, 20), 'right', { x: 632, y: 100, side: 'left' }],
    ['past the right edge is kept 4 px inside', box(770, 100, 20, 20), 'top', { x: 696, y: 72, side: 'top' }],
  ] as const)('%s', (_name, child, position, expected) => {
    expect(placeTooltip(child, hint, position, viewport)).toEqual(expected);
  });
});

describe('Tooltip', () => {
  afterEach(() => vi.useRealTimers());

  it('shows after the delay, not when left before it, never with blank content, and keeps the child handlers', () => {
    vi.useFakeTimers();
    const onMouseEnter = vi.fn();
    const { rerender } = render(
      <Tooltip content="Hello">
        <button onMouseEnter={onMouseEnter}>target</button>
      </Tooltip>,
    );
    const target = screen.getByText('target');
    fireEvent.mouseEnter(target);
    act(() => vi.advanceTimersByTime(499));
    fireEvent.mouseLeave(target);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole('tooltip')).toBeNull();
    expect(onMouseEnter).toHaveBeenCalledOnce();

    fireEvent.mouseEnter(target);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('tooltip')).toHaveTextContent('Hello');
    fireEvent.mouseLeave(target);
    expect(screen.queryByRole('tooltip')).toBeNull();

    rerender(
      <Tooltip content="   ">
        <button>target</button>
      </Tooltip>,
    );
    fireEvent.focus(screen.getByText('target'));
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});

describe('ConfirmDialog', () => {
  it('uses the dictionary texts, closes once on Escape, and gives the page its scrolling back', async () => {
    await i18n.changeLanguage('en');
    const onClose = vi.fn();
    const onConfirm = vi.fn();
    const props = { onClose, onConfirm, title: 'Delete?', message: 'Sure?' };
    const { rerender } = render(<ConfirmDialog isOpen {...props} />);
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();

    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(onClose).toHaveBeenCalledTimes(2);

    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByTestId('confirm-dialog-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(3);

    rerender(<ConfirmDialog isOpen={false} {...props} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.body.style.overflow).toBe('unset');
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('joinClassNames', () => {
  it('drops empty names', () => {
    expect(joinClassNames('a', '', undefined, false, 'b')).toBe('a b');
  });
});

describe('ServerWait', () => {
  afterEach(async () => {
    vi.useRealTimers();
    await act(() => i18n.changeLanguage('en'));
  });

  it.each([
    [0, '0:00'],
    [135_000, '2:15'],
    [3_723_000, '1:02:03'],
  ])('formats %i ms as %s', (ms, text) => expect(formatWait(ms)).toBe(text));

  it('stays empty for a few quiet seconds, then counts on each second, in English and Chinese', async () => {
    vi.useFakeTimers();
    const since = Date.now();
    render(<ServerWait since={since} />);
    act(() => vi.advanceTimersByTime(4_000));
    expect(screen.queryByTestId('server-wait')).toBeNull();
    act(() => vi.advanceTimersByTime(131_000));
    expect(screen.getByTestId('server-wait').textContent).toBe('Waiting for the server… 2:15');
    await act(() => i18n.changeLanguage('zh'));
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.getByTestId('server-wait').textContent).toBe('正在等待服务器… 2:16');
  });

  it('keeps the start of a keyed wait when the view is mounted again', () => {
    vi.useFakeTimers();
    const first = waitStartOf('reply-1');
    vi.advanceTimersByTime(60_000);
    expect(waitStartOf('reply-1')).toBe(first);
    expect(waitStartOf('reply-2')).toBe(first + 60_000);
  });
});
