// The model library web site as a catalogue source: its search page gives
// the lists, a model's page its details. Pages come through the program's
// relay and are parsed into a detached document (the webview's DOMParser),
// where no script runs and no image or style sheet loads; fields are picked
// out with CSS selectors. The read-me becomes Markdown for display.
import { readConfigItemStrict } from '../foundation/config/ConfigService';
import { backendFetch } from '../platform/http';
import { decodeDocumentBytes } from './charset';
import { htmlToMarkdown, absolutizeUrls } from './readme';
import {
  DataSourceError,
  DataSourceErrorType,
  LIBRARY_URL_SETTING,
  LibraryUrlSettingError,
  messageOf,
  type ModelDataSource,
  type OnlineModel,
  type OnlineModelDetail,
  type OnlineModelPage,
  type OnlineModelVersion,
} from './types';

export { htmlToMarkdown, absolutizeUrls, toAbsoluteUrl } from './readme';
export { LIBRARY_URL_SETTING, LibraryUrlSettingError } from './types';

/** The public model library; the setting below points the catalogue elsewhere (a mirror, a test server). */
export const DEFAULT_LIBRARY_URL = 'https://ollama.com';

const SOURCE_ID = 'ollama';

/**
 * The most entries one list request keeps. A library page lists up to a few
 * hundred; a page listing more (a broken or hostile server) is cut to this
 * many, and the view says how many were left out.
 */
export const MAX_ENTRIES_PER_PAGE = 5000;

/**
 * The most bytes of a page that are read. Real search pages are a few
 * hundred kilobytes (under 2 KB an entry, so 5,000 entries fit), model pages
 * less; a larger page is refused before it is decoded, naming its address.
 */
export const MAX_LIST_PAGE_BYTES = 8 * 1024 * 1024;
export const MAX_MODEL_PAGE_BYTES = 4 * 1024 * 1024;

/** The most characters of one entry that are parsed: a real entry is 1–3 KB. */
export const MAX_ENTRY_CHARS = 32 * 1024;

/**
 * The read-me is shown only within these bounds (real ones are tens of
 * kilobytes, a few levels deep); past them the model page says so and links
 * to the library's own page instead.
 */
export const MAX_README_CHARS = 512 * 1024;
export const MAX_README_ELEMENTS = 20_000;
export const MAX_README_DEPTH = 48;

/**
 * The deepest element nesting a model page may have. Real pages nest a few
 * dozen levels; the page's HTML parser slows down past its own depth limit,
 * so a deeper page is refused before it is parsed.
 */
export const MAX_PAGE_DEPTH = 256;

const VOID_ELEMENTS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
// Elements whose content is text: tags inside them are not elements.
const RAW_TEXT = new Set(['script', 'style', 'textarea', 'title', 'xmp', 'noscript']);

/**
 * Whether the nesting of start and end tags in HTML text goes deeper than
 * `limit`, in one pass over the text (comments, raw-text elements and void
 * or self-closing tags are passed over). An estimate, never a parse: an end
 * tag the page leaves out counts as open, as the parser's own stack would.
 */
export function nestsDeeperThan(html: string, limit: number): boolean {
  let depth = 0;
  let pos = 0;
  for (;;) {
    const lt = html.indexOf('<', pos);
    if (lt < 0) return false;
    if (html.startsWith('<!--', lt)) {
      const end = html.indexOf('-->', lt + 4);
      if (end < 0) return false;
      pos = end + 3;
      continue;
    }
    const close = html.charCodeAt(lt + 1) === 47; // "/"
    const m = /^[A-Za-z][A-Za-z0-9-]*/.exec(html.slice(lt + (close ? 2 : 1), lt + (close ? 2 : 1) + 32));
    const gt = html.indexOf('>', lt);
    if (gt < 0) return false;
    pos = gt + 1;
    if (!m) continue;
    const name = m[0].toLowerCase();
    if (close) {
      if (depth > 0) depth--;
      continue;
    }
    if (VOID_ELEMENTS.has(name) || html.charCodeAt(gt - 1) === 47) continue;
    if (RAW_TEXT.has(name)) {
      const closing = new RegExp(`</${name}`, 'ig');
      closing.lastIndex = pos;
      const end = closing.exec(html);
      if (!end) return false;
      pos = end.index;
      continue;
    }
    if (++depth > limit) return true;
  }
}

/** How long the list parse works before it lets the page draw and take input. */
const PARSE_SLICE_MS = 20;

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function textOf(root: ParentNode, selector: string): string {
  return Array.from(root.querySelectorAll(selector), (el) => el.textContent ?? '')
    .join('')
    .trim();
}

function parseHtml(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

/**
 * The library address a setting value names: an http(s) address with its
 * path kept and trailing slashes removed. Null for no value (unset, null or
 * blank: the public library); a LibraryUrlSettingError for anything else that
 * is not such an address, including one with a query or a fragment, which
 * the page addresses formed from it could not carry.
 */
export function libraryBaseUrl(value: unknown): string | null {
  if (value === undefined || value === null || (typeof value === 'string' && value.trim() === '')) return null;
  if (typeof value !== 'string') throw new LibraryUrlSettingError(value);
  let url: URL;
  try {
    url = new URL(value.trim());
  } catch {
    throw new LibraryUrlSettingError(value);
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.search !== '' || url.hash !== '' || value.includes('?') || value.includes('#')) {
    throw new LibraryUrlSettingError(value);
  }
  return `${url.origin}${url.pathname}`.replace(/\/+$/, '');
}

/**
 * A name the program may pull: model, or namespace/model, then a colon and
 * a tag, in the characters model names and tags are made of. Anything else
 * found in a page link (a query, a fragment, a deeper path) is not offered.
 */
const PULLABLE_NAME = /^(?:[A-Za-z0-9][A-Za-z0-9._-]{0,79}\/)?[A-Za-z0-9][A-Za-z0-9._-]{0,79}:[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$/;

export function isPullableModelName(name: string): boolean {
  return PULLABLE_NAME.test(name);
}

const ENTRY_ATTRIBUTE = /\sx-test-model(?=[\s=/>])/i;
const NEXT_PAGE_ATTRIBUTE = /\shx-get\s*=\s*(?:"[^"]*\/search\?[^"]*"|'[^']*\/search\?[^']*')/i;

/**
 * The start tags of "li" elements in HTML text, in order: [start, end) of
 * each. One pass over the text, whatever it holds.
 */
function* liStartTags(html: string, from = 0): Generator<[number, number]> {
  let pos = from;
  for (;;) {
    const start = html.indexOf('<', pos);
    if (start < 0) return;
    const name = html.slice(start + 1, start + 3).toLowerCase();
    const after = html.charAt(start + 3);
    if (name !== 'li' || !/[\s/>]/.test(after)) {
      pos = start + 1;
      continue;
    }
    const end = html.indexOf('>', start);
    if (end < 0) return;
    yield [start, end + 1];
    pos = end + 1;
  }
}

export interface PageEntries {
  /** The HTML of each kept entry: from its start tag to the next entry's, at most MAX_ENTRY_CHARS. */
  entries: string[];
  /** Entries past the limit, left out. */
  dropped: number;
  /** The "load more" entry's start tag closed, or '' when the page has none. */
  next: string;
}

/**
 * The entries of an HTML search page, each as its own piece of text, found
 * in one pass over the page: at most `limit` of them, and the "load more"
 * entry. Each entry is parsed on its own later, so nothing one entry holds
 * (nesting, other entries opened inside it, a huge body) reaches another,
 * and no parse is larger than one entry.
 */
export function splitEntries(html: string, limit: number): PageEntries {
  const starts: number[] = [];
  let seen = 0;
  let next = '';
  let nextAt = -1;
  for (const [start, end] of liStartTags(html)) {
    const tag = html.slice(start, end);
    if (ENTRY_ATTRIBUTE.test(tag)) {
      seen++;
      if (seen <= limit) starts.push(start);
    } else if (next === '' && NEXT_PAGE_ATTRIBUTE.test(tag)) {
      next = `${tag}</li>`;
      nextAt = start;
    }
  }
  const entries = starts.map((start, i) => {
    let end = i + 1 < starts.length ? starts[i + 1] : html.length;
    if (nextAt > start && nextAt < end) end = nextAt;
    return html.slice(start, Math.min(end, start + MAX_ENTRY_CHARS));
  });
  return { entries, dropped: Math.max(0, seen - limit), next };
}

/** The deepest element nesting under `root`, counted up to `limit` (the walk stops there). */
function depthOf(root: Element, limit: number): number {
  let deepest = 0;
  const walk = (el: Element, depth: number): boolean => {
    deepest = Math.max(deepest, depth);
    if (depth >= limit) return true;
    for (let child = el.firstElementChild; child; child = child.nextElementSibling) if (walk(child, depth + 1)) return true;
    return false;
  };
  walk(root, 0);
  return deepest;
}

/** Why a read-me is not shown, or null when it is within the bounds. */
export function readmeRefusal(readme: Element): { reason: 'size' | 'elements' | 'depth'; amount: number } | null {
  const html = readme.innerHTML;
  if (html.length > MAX_README_CHARS) return { reason: 'size', amount: html.length };
  const elements = readme.getElementsByTagName('*').length;
  if (elements > MAX_README_ELEMENTS) return { reason: 'elements', amount: elements };
  const depth = depthOf(readme, MAX_README_DEPTH + 1);
  if (depth > MAX_README_DEPTH) return { reason: 'depth', amount: MAX_README_DEPTH };
  return null;
}

export class OllamaLibrarySource implements ModelDataSource {
  readonly baseUrl: string;
  /** Why the last availability check said no: the relay's error or the status; null after a yes. */
  unavailableReason: string | null = null;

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
      const response = await backendFetch(url, { headers: { Origin: url }, maxBytes: MAX_LIST_PAGE_BYTES });
      if (response.status < 200 || response.status > 299) throw new Error(`HTTP错误！状态: ${response.status}`);
      const found = splitEntries(await pageText(response), MAX_ENTRIES_PER_PAGE);
      const items: OnlineModel[] = [];
      // Entries are parsed one by one, in slices of a few milliseconds with
      // the page free to draw and take input between them.
      let sliceStart = performance.now();
      for (const html of found.entries) {
        const doc = parseHtml(`<ul>${html}</ul>`);
        const li = doc.querySelector('li[x-test-model]');
        if (li) items.push(this.entryOf(doc, li));
        if (performance.now() - sliceStart > PARSE_SLICE_MS) {
          await yieldToPage();
          sliceStart = performance.now();
        }
      }
      const nextPage = found.next ? this.nextPageOf(parseHtml(`<ul>${found.next}</ul>`)) : null;
      return { items, nextPage, ...(found.dropped > 0 ? { dropped: found.dropped } : {}) };
    } catch (e) {
      throw new DataSourceError(`获取模型列表时出错: ${messageOf(e)}`, DataSourceErrorType.UNKNOWN_ERROR, SOURCE_ID, e);
    }
  }

  /** One search entry, read from its own small document. */
  private entryOf(doc: Document, li: Element): OnlineModel {
    // The entry's own heading: a nested entry's heading is not part of its name.
    const heading = li.querySelector('h2');
    const name = (heading?.textContent ?? '').trim();
    return {
      id: name,
      name,
      description: li.querySelector('p')?.textContent?.trim() ?? '',
      tags: this.extractModelTags(doc, li),
      downloads: textOf(li, 'span[x-test-pull-count]'),
      date: textOf(li, 'span[x-test-updated]'),
    };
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
      const response = await backendFetch(this.detailUrl(id), { maxBytes: MAX_MODEL_PAGE_BYTES });
      if (response.status < 200 || response.status > 299) {
        throw new DataSourceError(`未找到模型: ${id}`, DataSourceErrorType.NOT_FOUND, SOURCE_ID);
      }
      const text = await pageText(response);
      if (nestsDeeperThan(text, MAX_PAGE_DEPTH)) {
        throw new Error(`Fetch failed: page too deep: ${this.detailUrl(id)} nests elements more than ${MAX_PAGE_DEPTH} levels deep`);
      }
      const doc = parseHtml(text);
      const name = textOf(doc, 'a[x-test-model-name]');
      const readme = doc.querySelector('#readme div:nth-child(2)');
      const refusal = readme ? readmeRefusal(readme) : null;
      const longDescription = readme && !refusal
        ? absolutizeUrls(await htmlToMarkdown(readme.innerHTML.trim()), this.baseUrl)
        : '';
      const updated = textOf(doc, 'span[x-test-updated]');
      return {
        id: name,
        name,
        description: textOf(doc, '#summary-content'),
        longDescription,
        tags: this.extractModelTags(doc, doc.querySelector('div.flex.flex-wrap.space-x-2') ?? doc),
        downloads: textOf(doc, 'span[x-test-pull-count]'),
        date: updated,
        lastUpdate: updated,
        versions: id.includes('/') ? this.namespacedVersions(doc, id) : this.libraryVersions(doc),
        source: SOURCE_ID,
        ...(refusal ? { readmeRefused: { ...refusal, url: this.detailUrl(id) } } : {}),
      };
    } catch (e) {
      if (e instanceof DataSourceError) throw e;
      throw new DataSourceError(`获取模型详情时出错: ${messageOf(e)}`, DataSourceErrorType.UNKNOWN_ERROR, SOURCE_ID, e);
    }
  }

  /**
   * Version rows of a library model. The pull name is what follows
   * "/library/" in the row's link, and only when that is a well-formed name
   * on its own: a link with a query, a fragment or a deeper path is no version.
   */
  private libraryVersions(doc: Document): OnlineModelVersion[] {
    const anchors = doc.querySelectorAll('.divide-y.divide-gray-200 a[class*="sm:hidden"][href^="/library/"]');
    const versions: OnlineModelVersion[] = [];
    for (const a of Array.from(anchors)) {
      const pullName = (a.getAttribute('href') ?? '').slice('/library/'.length);
      if (pullName.includes('/') || !isPullableModelName(pullName)) continue;
      const name = textOf(a, '.text-sm.font-medium.text-neutral-800') || (a.textContent ?? '').trim();
      if (name === '') continue;
      versions.push({ id: pullName, name, ...sizeAndContext(a) });
    }
    return versions;
  }

  private namespacedVersions(doc: Document, id: string): OnlineModelVersion[] {
    const [namespace, model] = id.split('/');
    const prefix = `/${namespace}/${model}:`;
    const versions: OnlineModelVersion[] = [];
    for (const a of Array.from(doc.querySelectorAll('a[class*="sm:hidden"]'))) {
      const href = a.getAttribute('href') ?? '';
      if (!href.startsWith(prefix) || !isPullableModelName(href.slice(1))) continue;
      const name = textOf(a, '.text-sm.font-medium.text-neutral-800');
      if (name === '') continue;
      versions.push({ id: href.slice(1), name, ...sizeAndContext(a) });
    }
    return versions;
  }

  async isAvailable(): Promise<boolean> {
    try {
      const response = await backendFetch(this.baseUrl);
      const ok = response.status >= 200 && response.status <= 299;
      this.unavailableReason = ok ? null : `${this.baseUrl}: HTTP错误！状态: ${response.status}`;
      return ok;
    } catch (e) {
      console.error('检查数据源可用性时出错:', e);
      this.unavailableReason = messageOf(e);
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

/**
 * The text of a library page, decoded as the response declares: a
 * byte-order mark first, then the charset of its Content-Type, then a
 * charset the page names in its first bytes, else UTF-8.
 */
async function pageText(response: Awaited<ReturnType<typeof backendFetch>>): Promise<string> {
  return decodeDocumentBytes(await response.bytes(), response.headers.get('content-type'));
}

/**
 * The library source at the address the settings name, or the public
 * library when none is set. Raises LibraryUrlSettingError for a value that
 * is no http(s) address: the catalogue then asks no site at all.
 */
export async function createLibrarySource(): Promise<OllamaLibrarySource> {
  let configured: unknown;
  try {
    configured = await readConfigItemStrict(LIBRARY_URL_SETTING);
  } catch {
    // Unreadable settings: the public library.
  }
  return new OllamaLibrarySource(libraryBaseUrl(configured) ?? DEFAULT_LIBRARY_URL);
}
