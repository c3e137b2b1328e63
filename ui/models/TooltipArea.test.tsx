import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TooltipArea } from './TooltipArea';

describe('TooltipArea', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the hovered or focused element’s data-tip after the delay, follows a changed text, and hides on leave, blur and removal', async () => {
    vi.useFakeTimers();
    const { rerender } = render(
      <TooltipArea>
        <button data-tip="Select">
          <span>inner</span>
        </button>
        <button data-tip="  ">blank</button>
        <button>plain</button>
      </TooltipArea>,
    );
    const target = screen.getByText('inner');
    fireEvent.mouseOver(target);
    act(() => vi.advanceTimersByTime(499));
    fireEvent.mouseOut(target, { relatedTarget: screen.getByText('plain') });
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole('tooltip')).toBeNull();

    fireEvent.mouseOver(target);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('tooltip')).toHaveTextContent('Select');
    // Moving within the element keeps the hint.
    fireEvent.mouseOut(target, { relatedTarget: target.parentElement });
    expect(screen.getByRole('tooltip')).toBeInTheDocument();

    // The element's text changes while shown (a ticked box).
    rerender(
      <TooltipArea>
        <button data-tip="Deselect">
          <span>inner</span>
        </button>
        <button data-tip="  ">blank</button>
        <button>plain</button>
      </TooltipArea>,
    );
    await act(async () => {});
    expect(screen.getByRole('tooltip')).toHaveTextContent('Deselect');
    fireEvent.mouseOut(target.parentElement!, { relatedTarget: screen.getByText('plain') });
    expect(screen.queryByRole('tooltip')).toBeNull();

    // Blank texts and elements without one show nothing.
    for (const text of ['blank', 'plain']) {
      fireEvent.mouseOver(screen.getByText(text));
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.queryByRole('tooltip')).toBeNull();
    }

    // Keyboard focus shows it too; blur hides it.
    fireEvent.focus(target.parentElement!);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('tooltip')).toHaveTextContent('Deselect');
    fireEvent.blur(target.parentElement!);
    expect(screen.queryByRole('tooltip')).toBeNull();

    // The element leaves the page while its hint shows.
    fireEvent.mouseOver(target);
    act(() => vi.advanceTimersByTime(500));
    expect(screen.getByRole('tooltip')).toBeInTheDocument();
    rerender(
      <TooltipArea>
        <button>plain</button>
      </TooltipArea>,
    );
    await act(async () => {});
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});
