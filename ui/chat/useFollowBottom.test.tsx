// Following a streaming answer's end, on a scroller with laid-out geometry
// of its own (the DOM environment lays nothing out): the list follows while
// it streams, a quarter of the view a frame; the reader's scroll up stops it,
// their scroll back to the end starts it again; scroll keys typed into a
// text field are text, not scrolling; a finished answer far below is gone to
// in one move; drawn without a compositor the list keeps a margin below the
// answer and moves a margin at a time.
import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFollowBottom, type FollowBottom } from './useFollowBottom';

/** A scroller 400 px high over a list whose last row ends at `rowEnd`. */
function fakeList() {
  const geometry = { rowEnd: 400, height: 400 };
  const el = document.createElement('div');
  const list = document.createElement('div');
  list.dataset.testid = 'virtuoso-item-list';
  const row = document.createElement('div');
  row.dataset.index = '1';
  list.append(row);
  el.append(list);
  let top = 0;
  // The blank margin kept below the rows makes the list taller.
  const scrollHeight = () => Math.max(geometry.rowEnd, parseFloat(list.style.minHeight) || 0, geometry.height);
  Object.defineProperties(el, {
    clientHeight: { get: () => geometry.height },
    clientWidth: { get: () => 600 },
    scrollHeight: { get: scrollHeight },
    scrollTop: {
      get: () => top,
      set: (v: number) => {
        top = Math.max(0, Math.min(v, scrollHeight() - geometry.height));
        el.dispatchEvent(new Event('scroll'));
      },
    },
  });
  el.getBoundingClientRect = () => ({ top: 0, bottom: geometry.height }) as DOMRect;
  list.getBoundingClientRect = () => ({ top: -top }) as DOMRect;
  row.getBoundingClientRect = () => ({ bottom: geometry.rowEnd - top, height: geometry.rowEnd }) as DOMRect;
  return { el, geometry, list };
}

let frames: FrameRequestCallback[] = [];
const runFrames = (n = 20) => {
  for (let i = 0; i < n && frames.length; i++) {
    const now = frames;
    frames = [];
    act(() => now.forEach((f) => f(performance.now())));
  }
};

beforeEach(() => {
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((f) => (frames.push(f), frames.length));
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete document.documentElement.dataset.drawing;
});

function mount(isLoading: boolean) {
  const fake = fakeList();
  let hook!: FollowBottom;
  const Probe = ({ loading }: { loading: boolean }) => {
    hook = useFollowBottom({ messages: [{}, {}], isLoading: loading, listKey: 'c1' });
    return <div data-testid="around" {...hook.handlers} />;
  };
  const view = render(<Probe loading={isLoading} />);
  act(() => hook.setScroller(fake.el));
  runFrames();
  const grow = (by: number) => {
    fake.geometry.rowEnd += by;
    act(() => hook.onListHeightChanged());
  };
  return { ...fake, hook: () => hook, view, grow, rerender: (loading: boolean) => view.rerender(<Probe loading={loading} />) };
}

describe('useFollowBottom', () => {
  it('follows a streaming answer a quarter of the view a frame, until the reader scrolls up and again once they are back at the end', () => {
    const m = mount(true);
    m.grow(50);
    expect(m.el.scrollTop).toBe(50);
    runFrames();
    // A block that arrives at once is caught up with over frames.
    m.grow(1000);
    expect(m.el.scrollTop).toBe(150);
    runFrames();
    expect(m.el.scrollTop).toBe(1050);

    // The reader's wheel up: the list stays where they put it.
    fireEvent.wheel(m.view.getByTestId('around'), { deltaY: -100 });
    act(() => void (m.el.scrollTop = 600));
    m.grow(100);
    runFrames();
    expect(m.el.scrollTop).toBe(600);

    // Back at the end, by their own scrolling: followed again.
    fireEvent.wheel(m.view.getByTestId('around'), { deltaY: 100 });
    act(() => void (m.el.scrollTop = 1150));
    m.grow(100);
    expect(m.el.scrollTop).toBe(1250);
  });

  it('takes keys typed into a text field as text, and scroll keys elsewhere as the reader scrolling', () => {
    const m = mount(true);
    const field = document.createElement('textarea');
    m.view.getByTestId('around').append(field);
    fireEvent.keyDown(field, { key: 'ArrowUp' });
    m.grow(100);
    expect(m.el.scrollTop).toBe(100);
    fireEvent.keyDown(m.view.getByTestId('around'), { key: 'PageUp' });
    act(() => void (m.el.scrollTop = 0));
    m.grow(100);
    runFrames();
    expect(m.el.scrollTop).toBe(0);
  });

  it('goes to a finished answer far below in one move once the stream ends', () => {
    const m = mount(true);
    m.geometry.rowEnd = 5000;
    (m.list.lastElementChild as HTMLElement).dataset.knownSize = '5000';
    m.rerender(false);
    expect(m.el.scrollTop).toBe(4600);
  });

  it('keeps a margin below the answer and moves a margin at a time when drawn without a compositor', () => {
    document.documentElement.dataset.drawing = 'software';
    const m = mount(true);
    m.grow(10);
    // 12 % of the 400 px view kept below the new line.
    expect(m.el.scrollTop).toBe(10 + 48);
    expect(m.list.style.minHeight).toBe(`${410 + 48}px`);
    // Lines that grow into the margin move nothing.
    m.grow(40);
    expect(m.el.scrollTop).toBe(58);
  });

  it('goes to the list\'s end when the streaming answer\'s row is not mounted, and leaves a reader who scrolled up', () => {
    const m = mount(true);
    const scrollTo = vi.fn();
    m.hook().virtuoso.current = { scrollTo, scrollToIndex: vi.fn() } as never;
    // The rows mounted end with an earlier one: the view is inside a long row above the answer.
    (m.list.lastElementChild as HTMLElement).dataset.index = '0';
    m.grow(100);
    expect(scrollTo).toHaveBeenCalledWith({ top: Number.MAX_SAFE_INTEGER });
    scrollTo.mockClear();
    fireEvent.wheel(m.view.getByTestId('around'), { deltaY: -100 });
    m.grow(100);
    expect(scrollTo).not.toHaveBeenCalled();
  });
});
