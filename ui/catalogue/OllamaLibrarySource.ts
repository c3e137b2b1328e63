// The model library web site as a catalogue source: its search page gives
// the lists, a model's page its details. Pages come through the program's
// relay and are parsed into a detached document (the webview's DOMParser),
// where no script runs and no image or style sheet loads; fields are picked
// out with CSS selectors. The read-me becomes Markdown for display.
import { readConfigItemStrict } from '../foundation/config/ConfigService';
import { backendFetch } from '../platform/http';
import { htmlToMarkdown, absolutizeUrls } from './readme';
import {
  DataSourceError,
  DataSourceErrorType,
  messageOf,
  type ModelDataSource,
  type OnlineModel,
  type OnlineModelDetail,
  type OnlineModelPage,
  type OnlineModelVersion,
} from './types';

export { htmlToMarkdown, absolutizeUrls, toAbsoluteUrl } from './readme';

/** The public model library; the setting below points the catalogue elsewhere (a mirror, a test server). */
export const DEFAULT_LIBRARY_URL = 'https://ollama.com';
export const LIBRARY_URL_SETTING = 'modelLibraryUrl';

const SOURCE_ID = 'ollama';

/**
 * Raised when a page answered but no longer carries the markup the source
 * reads (the site changed): shown as "the library page could not be read",
 * never as an empty list.
 */
export const UNREADABLE_PAGE = '无法读取模型库页面';

function textOf(root: ParentNode, selector: string): string {
  return Array.from(root.querySelectorAll(selector), (el) => el.textContent ?? '')
    .join('')
    .trim();
}

function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

/** "scheme://host[:port]" of an http(s) address, or null. */
export function libraryOrigin(value: unknown): string | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  try {
    const url = new URL(value.trim());
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return url.origin;
  } catch {
    return null;
  }
}

function unreadable(): DataSourceError {
  return new DataSourceError(UNREADABLE_PAGE, DataSourceErrorType.PARSE_ERROR, SOURCE_ID);
}

export class OllamaLibrarySource implements ModelDataSource {
  readonly baseUrl: string;

  constructor(baseUrl: string = DEFAULT_LIBRARY_URL) {
    this.baseUrl = baseUrl.replace(/\/+$/, '');
  }

  getSourceId(): string {
    return SOURCE_ID;
  }

  getSourceName(): string {
    return 'Ollama官方';
  }

  listUrl(query = '', sort = '', category = 'all', page = 1): string {
    const params = new URLSearchParams();
    if (query.trim() !== '') params.append('q', query);
    if (sort.trim() !== '') params.append('o', sort);
    if (category !== 'all') params.append('c', category);
    if (page > 1) params.append('page', String(page));
    const qs = params.toString();
    return `${this.baseUrl}/search${qs ? `?${qs}` : ''}`;
  }

  detailUrl(id: string): string {
    return id.includes('/') ? `${this.baseUrl}/${id}` : `${this.baseUrl}/library/${id}`;
  }

  async getModelList(query = '', sort = '', category = 'all', page = 1): Promise<OnlineModelPage> {
    try {
      const url = this.listUrl(query, sort, category, page);
      const response = await backendFetch(url, { headers: { Origin: url } });
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP错误！状态: ${response.status}`);
      const doc = parseHtml(await response.text());
      const items: OnlineModel[] = Array.from(doc.querySelectorAll('li[x-test-model]'), (li) => {
        const name = textOf(li, 'h2');
        return {
          id: name,
          name,
          description: li.querySelector('p')?.textContent?.trim() ?? '',
          tags: this.extractModelTags(doc, li),
          downloads: textOf(li, 'span[x-test-pull-count]'),
          date: textOf(li, 'span[x-test-updated]'),
        };
      });
      const nextPage = this.nextPageOf(doc);
      if (items.length > 0 ? items.every((m) => m.name === '') : this.showsModelsUnread(doc, query, category, page)) {
        throw unreadable();
      }
      return { items: items.filter((m) => m.name !== ''), nextPage };
    } catch (e) {
      if (e instanceof DataSourceError) throw e;
      throw new DataSourceError(`获取模型列表时出错: ${messageOf(e)}`, DataSourceErrorType.UNKNOWN_ERROR, SOURCE_ID, e);
    }
  }

  /**
   * An answer without a single model entry is "no models" only when it
   * could be: the unfiltered first page of the library is never empty, and
   * a page that links to model pages or to a next page has models we did
   * not recognise.
   */
  private showsModelsUnread(doc: Document, query: string, category: string, page: number): boolean {
    if (query.trim() === '' && category === 'all' && page === 1) return true;
    return doc.querySelector('a[href^="/library/"]') !== null || doc.querySelector('[hx-get*="page="]') !== null;
  }

  /**
   * The next page named by the "load more" entry. Its address may carry
   * other parameters before "page" ("/search?q=x&page=3"), so any entry
   * whose hx-get names a search page with a "page" parameter counts.
   */
  private nextPageOf(doc: Document): number | null {
    const candidates = doc.querySelectorAll('li[hx-get*="/search?"]');
    for (const el of Array.from(candidates)) {
      const value = el.getAttribute('hx-get') ?? '';
      let url: URL;
      try {
        url = new URL(value, `${this.baseUrl}/`);
      } catch {
        continue;
      }
      const page = url.searchParams.get('page');
      if (page === null) continue;
      const digits = /^\d+/.exec(page);
      const n = digits ? Number.parseInt(digits[0], 10) : Number.NaN;
      return Number.isFinite(n) ? n : null;
    }
    return null;
  }

  extractModelTags(_doc: Document, element: ParentNode): string[] {
    const tags = new Set<string>();
    const add = (el: Element) => {
      const text = el.textContent?.trim() ?? '';
      if (text !== '') tags.add(text);
    };
    element.querySelectorAll('span[x-test-capability], span.bg-indigo-50, span.bg-cyan-50').forEach(add);
    element.querySelectorAll('span[x-test-size]').forEach(add);
    return [...tags];
  }

  async getModelDetail(id: string): Promise<OnlineModelDetail> {
    try {
      const response = await backendFetch(this.detailUrl(id));
      if (response.status < 200 || response.status > 299) {
        throw new DataSourceError(`未找到模型: ${id}`, DataSourceErrorType.NOT_FOUND, SOURCE_ID);
      }
      const doc = parseHtml(await response.text());
      const name = textOf(doc, 'a[x-test-model-name]');
      if (name === '') throw unreadable();
      const readme = doc.querySelector('#readme div:nth-child(2)');
      const longDescription = readme
        ? absolutizeUrls(await htmlToMarkdown(readme.innerHTML.trim()), this.baseUrl)
        : '';
      const updated = textOf(doc, 'span[x-test-updated]');
      const versions = id.includes('/') ? this.namespacedVersions(doc, id) : this.libraryVersions(doc);
      // No version read although the page links to some: the markup changed.
      if (versions.length === 0 && this.linksToVersions(doc, id)) throw unreadable();
      return {
        id: name,
        name,
        description: textOf(doc, '#summary-content'),
        longDescription,
        tags: this.extractModelTags(doc, doc.querySelector('div.flex.flex-wrap.space-x-2') ?? doc),
        downloads: textOf(doc, 'span[x-test-pull-count]'),
        date: updated,
        lastUpdate: updated,
        versions,
        source: SOURCE_ID,
      };
    } catch (e) {
      if (e instanceof DataSourceError) throw e;
      throw new DataSourceError(`获取模型详情时出错: ${messageOf(e)}`, DataSourceErrorType.UNKNOWN_ERROR, SOURCE_ID, e);
    }
  }

  private linksToVersions(doc: Document, id: string): boolean {
    const prefix = id.includes('/') ? `/${id}:` : `/library/${id}:`;
    return Array.from(doc.querySelectorAll('a[href]')).some((a) => (a.getAttribute('href') ?? '').startsWith(prefix));
  }

  private libraryVersions(doc: Document): OnlineModelVersion[] {
    const anchors = doc.querySelectorAll('.divide-y.divide-gray-200 a[class*="sm:hidden"][href^="/library/"]');
    const versions: OnlineModelVersion[] = [];
    for (const a of Array.from(anchors)) {
      const href = a.getAttribute('href') ?? '';
      const name = textOf(a, '.text-sm.font-medium.text-neutral-800') || (a.textContent ?? '').trim();
      if (name === '') continue;
      versions.push({ id: href.split('/').pop() ?? '', name, ...sizeAndContext(a) });
    }
    return versions;
  }

  private namespacedVersions(doc: Document, id: string): OnlineModelVersion[] {
    const [namespace, model] = id.split('/');
    const prefix = `/${namespace}/${model}:`;
    const versions: OnlineModelVersion[] = [];
    for (const a of Array.from(doc.querySelectorAll('a[class*="sm:hidden"]'))) {
      const href = a.getAttribute('href') ?? '';
      if (!href.startsWith(prefix)) continue;
      const name = textOf(a, '.text-sm.font-medium.text-neutral-800');
      if (name === '') continue;
      versions.push({ id: href.slice(1), name, ...sizeAndContext(a) });
    }
    return versions;
  }

  async isAvailable(): Promise<boolean> {
    try {
      const response = await backendFetch(this.baseUrl);
      return response.status >= 200 && response.status <= 299;
    } catch (e) {
      console.error('检查数据源可用性时出错:', e);
      return false;
    }
  }
}

/** "4.7GB · 128K context window" → size "4.7GB", params "128K". */
function sizeAndContext(anchor: Element): { size: string; params: string } {
  const parts = textOf(anchor, '.text-neutral-500')
    .split('\u00b7')
    .map((p) => p.trim());
  return {
    size: parts[0] ?? '',
    params: parts[1] === undefined ? '' : parts[1].replace('context window', '').trim(),
  };
}

/** The library source at the address the settings name, or the public library. */
export async function createLibrarySource(): Promise<OllamaLibrarySource> {
  let configured: unknown;
  try {
    configured = await readConfigItemStrict(LIBRARY_URL_SETTING);
  } catch {
    // Unreadable settings: the public library.
  }
  return new OllamaLibrarySource(libraryOrigin(configured) ?? DEFAULT_LIBRARY_URL);
}
