import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../foundation/i18n';
import { ShortcutProvider } from '../foundation/shortcuts/ShortcutProvider';
import { freshPlatform } from '../test/harness';
import { LIBRARY_STATUS_ERROR, LIST_FETCH_ERROR } from './errors';
import { ModelDetailView, type ModelDetailViewProps } from './ModelDetailView';
import { OnlineModelsView, type OnlineModelsViewProps } from './OnlineModelsView';
import type { OnlineModel, OnlineModelDetail } from './types';

const model = (id: string, tags: string[]): OnlineModel => ({ id, name: id, description: `${id} text`, tags, downloads: '1M', date: '2 days ago' });
const MODELS = [model('both', ['Vision', 'tools', '8b']), model('vision-only', ['vision']), model('plain', ['7b'])];

function renderList(props: Partial<OnlineModelsViewProps> = {}) {
  const handlers = {
    onModelSelect: vi.fn(),
    onSearch: vi.fn(),
    onLoadMore: vi.fn(),
    onSortChange: vi.fn(),
    onRemoteCategoryChange: vi.fn(),
  };
  const all: OnlineModelsViewProps = { models: MODELS, searchQuery: '', sortOrder: 'popular', remoteCategory: 'all', ...handlers, ...props };
  const view = render(
    <ShortcutProvider>
      <OnlineModelsView {...all} />
    </ShortcutProvider>,
  );
  return { ...handlers, rerender: (more: Partial<OnlineModelsViewProps>) => view.rerender(<ShortcutProvider><OnlineModelsView {...all} {...more} /></ShortcutProvider>) };
}

const cards = () => screen.queryAllByTestId('online-model-card').map((c) => c.dataset.model);

beforeEach(async () => {
  freshPlatform();
  await i18n.changeLanguage('en');
});

describe('OnlineModelsView', () => {
  it('filters by every selected capability, in any letter case, down to the empty state; the featured card follows', () => {
    renderList({ featuredModel: MODELS[2] });
    const featured = () => screen.getByTestId('featured-model').textContent;
    expect(featured()).toContain('plain text');
    fireEvent.click(screen.getByTestId('capability-vision'));
    expect(cards()).toEqual(['both', 'vision-only']);
    expect(featured()).toContain('both text');
    fireEvent.click(screen.getByTestId('capability-tools'));
    expect(cards()).toEqual(['both']);
    fireEvent.click(screen.getByTestId('capability-embedding'));
    expect(cards()).toEqual([]);
    expect(screen.queryByTestId('featured-model')).toBeNull();
    expect(screen.getByTestId('online-empty')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('clear-filters'));
    expect(cards()).toEqual(['both', 'vision-only', 'plain']);
    expect(featured()).toContain('plain text');
    expect(screen.queryByTestId('clear-filters')).toBeNull();
  });

  it('toggles the cloud category, and clears it with the clear button', () => {
    const { onRemoteCategoryChange, rerender } = renderList();
    fireEvent.click(screen.getByTestId('category-cloud'));
    expect(onRemoteCategoryChange).toHaveBeenLastCalledWith('cloud');
    rerender({ remoteCategory: 'cloud' });
    fireEvent.click(screen.getByTestId('clear-filters'));
    expect(onRemoteCategoryChange).toHaveBeenLastCalledWith('all');
    fireEvent.click(screen.getByTestId('category-cloud'));
    expect(onRemoteCategoryChange).toHaveBeenLastCalledWith('all');
  });

  it('searches on every change, selects cards and the featured model, and locks the sort while refreshing', () => {
    const { onSearch, onModelSelect, onSortChange, rerender } = renderList({ featuredModel: MODELS[2] });
    fireEvent.change(screen.getByTestId('online-search'), { target: { value: 'ab' } });
    expect(onSearch).toHaveBeenLastCalledWith('ab');
    fireEvent.click(within(screen.getByTestId('featured-model')).getByRole('button'));
    expect(onModelSelect).toHaveBeenLastCalledWith('plain');
    fireEvent.click(screen.getAllByTestId('online-model-card')[0]);
    expect(onModelSelect).toHaveBeenLastCalledWith('both');
    fireEvent.click(screen.getByTestId('sort-newest'));
    expect(onSortChange).toHaveBeenCalledWith('newest');
    rerender({ isRefreshing: true, hasMore: true, searchQuery: 'ab' });
    expect(screen.getByTestId('sort-newest')).toBeDisabled();
    expect(screen.getAllByTestId('card-skeleton')).toHaveLength(6);
    expect(screen.queryByTestId('load-more-sentinel')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(onSearch).toHaveBeenLastCalledWith('');
  });

  it('asks for more only through the sentinel, which exists only while there is more', () => {
    const observed: Element[] = [];
    let fire: (visible: boolean) => void = () => {};
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(cb: (entries: { isIntersecting: boolean }[]) => void, readonly options: IntersectionObserverInit) {
          fire = (v) => cb([{ isIntersecting: v }]);
          expect(options.rootMargin).toBe('0px 0px 320px 0px');
        }
        observe(el: Element) {
          observed.push(el);
        }
        disconnect() {}
      },
    );
    const { onLoadMore, rerender } = renderList({ hasMore: false });
    expect(screen.queryByTestId('load-more-sentinel')).toBeNull();
    expect(observed).toEqual([]);
    rerender({ hasMore: true });
    act(() => fire(true));
    expect(onLoadMore).toHaveBeenCalledOnce();
    rerender({ hasMore: true, isLoadingMore: true });
    expect(screen.getAllByTestId('card-skeleton')).toHaveLength(3);
    vi.unstubAllGlobals();
  });

  it('shows the error with its translated text, and skeletons only while nothing is shown', async () => {
    const { rerender } = renderList({ error: LIST_FETCH_ERROR, models: [] });
    expect(screen.getByTestId('online-error')).toHaveTextContent('Please check your network connection');
    await act(() => i18n.changeLanguage('zh'));
    expect(screen.getByTestId('online-error')).toHaveTextContent('获取在线模型失败');
    await act(() => i18n.changeLanguage('en'));
    rerender({ error: null, models: [], isLoading: true });
    expect(screen.getByTestId('online-loading')).toBeInTheDocument();
    rerender({ error: null, models: [], isLoading: false });
    expect(screen.getByTestId('online-empty')).toBeInTheDocument();
  });

  it('shows loading, never "no models", while a search over an empty list is under way', () => {
    renderList({ models: [], isRefreshing: true });
    expect(screen.getByTestId('online-loading')).toBeInTheDocument();
    expect(screen.queryByTestId('online-empty')).toBeNull();
  });

  it('gives an error its reason and a Retry, and notes entries left out of a page', () => {
    const onRetry = vi.fn();
    const { rerender } = renderList({ models: [], error: LIBRARY_STATUS_ERROR, errorDetail: 'HTTP 503', onRetry });
    expect(screen.getByTestId('online-error')).toHaveTextContent('The model library answered with an error.');
    expect(screen.getByTestId('online-error-detail')).toHaveTextContent('HTTP 503');
    fireEvent.click(screen.getByTestId('online-error-retry'));
    expect(onRetry).toHaveBeenCalledOnce();
    rerender({ models: MODELS, error: null, errorDetail: null, droppedEntries: 99_700 });
    expect(screen.getByTestId('online-dropped')).toHaveTextContent('The library sent 99700 more entries');
  });
});

const DETAIL: OnlineModelDetail = {
  id: 'm',
  name: 'm',
  description: 'about m',
  longDescription: '',
  tags: ['tools'],
  downloads: '2M',
  date: 'today',
  lastUpdate: 'today',
  versions: [
    { id: 'm:1b', name: 'm:1b', size: '1GB', params: '32K' },
    { id: 'm:8b', name: 'm:8b', size: '5GB', params: '128K' },
  ],
  source: 'ollama',
};

function renderDetail(props: Partial<ModelDetailViewProps> = {}) {
  const onInstallVersion = vi.fn();
  const onGoBack = vi.fn();
  const view = render(<ModelDetailView model={DETAIL} onGoBack={onGoBack} onInstallVersion={onInstallVersion} {...props} />);
  return { onInstallVersion, onGoBack, view };
}

describe('ModelDetailView', () => {
  it('keeps each pulled version busy until its own pull settles, with the pulls panel open', async () => {
    const pulls = new Map<string, { resolve: (v: boolean) => void; reject: (e: Error) => void }>();
    const onInstallVersion = vi.fn((id: string) => new Promise<boolean>((resolve, reject) => pulls.set(id, { resolve, reject })));
    renderDetail({ onInstallVersion });
    const button = (id: string) => within(screen.getByText(id).closest('tr')!).getByTestId('pull-version');
    fireEvent.click(button('m:1b'));
    fireEvent.click(button('m:8b'));
    expect(onInstallVersion.mock.calls).toEqual([['m:1b'], ['m:8b']]);
    expect(screen.getByTestId('downloads-panel')).toBeInTheDocument();
    expect(button('m:1b')).toBeDisabled();
    expect(button('m:8b')).toHaveTextContent('Pulling...');
    await act(async () => pulls.get('m:8b')!.reject(new Error('failed')));
    expect(button('m:8b')).toBeEnabled();
    expect(button('m:1b')).toBeDisabled();
    await act(async () => pulls.get('m:1b')!.resolve(true));
    expect(button('m:1b')).toHaveTextContent('Pull');
  });

  it('shows the error rather than the placeholder, and the states by precedence', () => {
    const { view, onGoBack } = renderDetail({ error: 'Failed to fetch model details. Please try again later.', model: { ...DETAIL, name: 'Model information unavailable' } });
    expect(screen.getByTestId('detail-error')).toHaveTextContent('Error loading model');
    expect(screen.queryByText('Model information unavailable')).toBeNull();
    fireEvent.click(screen.getByTestId('detail-back'));
    expect(onGoBack).toHaveBeenCalledOnce();
    view.rerender(<ModelDetailView model={DETAIL} isLoading error="x" onGoBack={vi.fn()} onInstallVersion={vi.fn()} />);
    expect(screen.getByTestId('detail-loading')).toBeInTheDocument();
    view.rerender(<ModelDetailView model={null} onGoBack={vi.fn()} onInstallVersion={vi.fn()} />);
    expect(screen.getByTestId('detail-not-found')).toHaveTextContent('Model not found');
  });

  it('shows the name each row pulls, and asks before pulling another model than the page shows', async () => {
    const onInstallVersion = vi.fn(async () => true);
    const model = {
      ...DETAIL,
      id: '',
      name: '',
      versions: [
        { id: 'm:8b', name: 'm:8b', size: '5GB', params: '128K' },
        { id: 'other:latest', name: 'm:latest', size: '1GB', params: '' },
      ],
    };
    renderDetail({ model, modelId: 'm', onInstallVersion });
    expect(screen.getByTestId('detail-name')).toHaveTextContent('m');
    const rows = screen.getAllByTestId('version-row');
    expect(rows.map((r) => r.querySelector('td')?.textContent)).toEqual(['m:8b', 'other:latest']);
    expect(screen.queryByText('m:latest')).toBeNull();
    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Pull m:8b' }));
    expect(onInstallVersion).toHaveBeenLastCalledWith('m:8b');
    fireEvent.click(within(rows[1]).getByRole('button', { name: 'Pull other:latest' }));
    expect(onInstallVersion).toHaveBeenCalledTimes(1);
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('This row pulls other:latest, which is not m');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Pull other:latest' })));
    expect(onInstallVersion).toHaveBeenLastCalledWith('other:latest');
  });

  it('gives an error its reason and a Retry', () => {
    const onRetry = vi.fn();
    renderDetail({ model: null, error: 'The model library has no page for this model.', errorDetail: null, onRetry });
    expect(screen.getByTestId('detail-error')).toHaveTextContent('The model library has no page for this model.');
    fireEvent.click(screen.getByTestId('detail-error-retry'));
    expect(onRetry).toHaveBeenCalledOnce();
  });

  it('says when there are no versions, and shows no read-me section for an empty one', () => {
    renderDetail({ model: { ...DETAIL, versions: [] } });
    expect(screen.getByTestId('no-versions')).toHaveTextContent('No versions available');
    expect(screen.queryByTestId('detail-readme')).toBeNull();
  });

  it('renders the read-me as Markdown whose links never navigate the window', async () => {
    const double = freshPlatform();
    renderDetail({ model: { ...DETAIL, longDescription: '## Use\n\n[site](https://lib.example/a) <script>bad()</script>' } });
    const readme = screen.getByTestId('detail-readme');
    // The read-me is drawn in pieces over the frames after the first.
    const link = await within(readme).findByRole('link', { name: 'site' });
    expect(within(readme).getByRole('heading', { name: 'Use' })).toBeInTheDocument();
    expect(readme.querySelector('script')).toBeNull();
    fireEvent.click(link);
    await act(() => Promise.resolve());
    expect(double.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://lib.example/a' }]);
  });
});
