// The fake model library web site: search pages (query, order, category,
// paging) and model pages with their versions and read-me, in the markup the
// program's catalogue reads. It is a different site from the Ollama
// interface, so it answers without authentication, faults or start delay.
//
// Its own control endpoint, POST /__library, takes {"delays": {query: ms}}
// (a search for that exact query answers after ms milliseconds, to show
// that late answers are dropped), {"broken": true} (pages in a markup the
// catalogue cannot read, as if the site had changed), {"status": 503}
// (search and model pages answer with that error status), {"entries": n}
// (the search page lists n made-up entries, to show what an oversized page
// does), {"hostile": KIND} (a page built to cost its reader: see HOSTILE_KINDS)
// and {"reset": true}.

import type { ServerResponse } from 'node:http';
import { LIBRARY_MODELS, SEARCHABLE, libraryId, type LibraryModel, type LibraryVersion } from './library-data.ts';
import { sleep } from './wire.ts';

export const LIBRARY_CONTROL_PATH = '/__library';
export const PAGE_SIZE = 12;

const HTML_TYPE = 'text/html; charset=utf-8';

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function trimZero(n: number): string {
  return n.toFixed(1).replace(/\.0$/, '');
}

export function formatPulls(n: number): string {
  if (n >= 1_000_000) return `${trimZero(n / 1_000_000)}M`;
  if (n >= 1_000) return `${trimZero(n / 1_000)}K`;
  return String(n);
}

export function formatSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${trimZero(bytes / 1_000_000_000)}GB`;
  if (bytes >= 1_000_000) return `${Math.round(bytes / 1_000_000)}MB`;
  return `${Math.round(bytes / 1_000)}KB`;
}

export function formatAge(days: number): string {
  const plural = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'} ago`;
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 14) return plural(days, 'day');
  if (days < 60) return plural(Math.floor(days / 7), 'week');
  if (days < 365) return plural(Math.floor(days / 30), 'month');
  return plural(Math.floor(days / 365), 'year');
}

/** The sizes a model offers, as its search entry shows them ("8b", "70b"). */
function sizeLabels(m: LibraryModel): string[] {
  const tags = m.versions.map((v) => v.tag).filter((t) => t !== 'latest' && !t.endsWith('-cloud'));
  return [...new Set(tags)];
}

function capabilitySpans(m: LibraryModel): string {
  const spans = m.capabilities.map(
    (c) => `<span x-test-capability class="inline-flex items-center rounded-md bg-indigo-50 px-2 py-[2px] text-xs font-medium text-indigo-600">${c}</span>`,
  );
  if (m.cloud) {
    spans.push('<span class="inline-flex items-center rounded-md bg-cyan-50 px-2 py-[2px] text-xs font-medium text-cyan-500">cloud</span>');
  }
  return spans.join('\n');
}

function sizeSpans(m: LibraryModel): string {
  return sizeLabels(m)
    .map((s) => `<span x-test-size class="inline-flex items-center rounded-md bg-[#ddf4ff] px-2 py-[2px] text-xs font-medium text-blue-600">${s}</span>`)
    .join('\n');
}

function page(title: string, body: string): string {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<link rel="stylesheet" href="/public/tailwind.css"><script src="/public/vendor/htmx.min.js"></script></head>
<body class="antialiased">
<header class="flex w-full items-center justify-between px-6 py-5"><a href="/">Fake library</a>
<form action="/search" autocomplete="off"><input id="search" name="q" type="text" placeholder="Search models"></form></header>
<main class="mx-auto flex w-full max-w-6xl flex-col px-6">${body}</main>
</body></html>`;
}

function searchEntry(m: LibraryModel): string {
  return `<li x-test-model class="flex items-baseline border-b border-neutral-200 py-6">
<a href="/library/${m.name}" class="group w-full">
<div class="flex flex-col mb-1" title="${escapeHtml(m.name)}">
<h2 class="truncate text-xl font-medium underline-offset-2 group-hover:underline md:text-2xl"><span x-test-search-response-title>${escapeHtml(m.name)}</span></h2>
<p class="max-w-lg break-words text-neutral-800 text-md">${escapeHtml(m.description)}</p>
</div>
<div class="flex flex-col">
<div class="flex flex-wrap space-x-2">
${capabilitySpans(m)}
${sizeSpans(m)}
</div>
<p class="my-1 flex space-x-5 text-[13px] font-medium text-neutral-500">
<span class="flex items-center"><span x-test-pull-count>${formatPulls(m.pulls)}</span><span class="hidden sm:flex">&nbsp;Pulls</span></span>
<span class="flex items-center"><span x-test-tag-count>${m.versions.length}</span>&nbsp;Tags</span>
<span class="flex items-center">Updated&nbsp;<span x-test-updated>${formatAge(m.updatedDaysAgo)}</span></span>
</p>
</div>
</a>
</li>`;
}

/** The entry htmx loads the next page from, carrying the search's other parameters before "page". */
function nextPageEntry(params: URLSearchParams, next: number): string {
  const carried = new URLSearchParams();
  for (const key of ['q', 'o', 'c']) {
    const value = params.get(key);
    if (value) carried.set(key, value);
  }
  carried.set('page', String(next));
  return `<li hx-get="/search?${escapeHtml(carried.toString())}" hx-trigger="revealed" hx-swap="outerHTML" class="py-6 text-center text-sm text-neutral-500">Loading more models…</li>`;
}

export function searchResults(params: URLSearchParams): { models: LibraryModel[]; nextPage: number | null } {
  const query = (params.get('q') ?? '').trim().toLowerCase();
  const category = params.get('c') ?? '';
  let models = SEARCHABLE.filter(
    (m) => query === '' || m.name.toLowerCase().includes(query) || m.description.toLowerCase().includes(query),
  );
  if (category === 'cloud') models = models.filter((m) => m.cloud);
  else if (category !== '') models = models.filter((m) => (m.capabilities as string[]).includes(category));
  models = [...models].sort((a, b) =>
    params.get('o') === 'newest' ? a.updatedDaysAgo - b.updatedDaysAgo : b.pulls - a.pulls,
  );
  const pageNo = Math.max(1, Number.parseInt(params.get('page') ?? '1', 10) || 1);
  const start = (pageNo - 1) * PAGE_SIZE;
  return {
    models: models.slice(start, start + PAGE_SIZE),
    nextPage: start + PAGE_SIZE < models.length ? pageNo + 1 : null,
  };
}

function searchPage(params: URLSearchParams, broken: boolean): string {
  const { models, nextPage } = searchResults(params);
  if (broken) {
    // The site changed its markup: no entry carries the attributes read.
    const cards = models.map((m) => `<article class="model-card"><a href="/library/${m.name}"><h3>${escapeHtml(m.name)}</h3></a></article>`);
    return page('Search', `<section>${cards.join('\n')}</section>`);
  }
  const entries = models.map(searchEntry);
  if (nextPage !== null) entries.push(nextPageEntry(params, nextPage));
  const none = models.length === 0 ? '<p class="py-12 text-center text-neutral-500">No models found</p>' : '';
  return page('Search', `<div id="searchresults"><ul role="list" class="grid grid-cols-1">${entries.join('\n')}</ul>${none}</div>`);
}

function versionRow(m: LibraryModel, v: LibraryVersion): string {
  const id = libraryId(m);
  const href = m.namespace ? `/${id}:${v.tag}` : `/library/${m.name}:${v.tag}`;
  const meta = `${formatSize(v.size)} · ${v.context} context window · ${v.input} · ${formatAge(m.updatedDaysAgo)}`;
  return `<div class="group px-4 py-3">
<a href="${href}" class="sm:hidden flex flex-col space-y-[6px]">
<p class="flex text-neutral-800 group-hover:underline"><span class="text-sm font-medium text-neutral-800">${escapeHtml(`${m.name}:${v.tag}`)}</span></p>
<p class="flex items-baseline space-x-1 text-[13px] text-neutral-500"><span>${escapeHtml(meta)}</span></p>
</a>
<div class="hidden sm:grid grid-cols-12 items-center">
<span class="col-span-6 text-[13px]"><a href="${href}" class="group-hover:underline">${escapeHtml(`${m.name}:${v.tag}`)}</a></span>
<p class="col-span-2 text-[13px]">${formatSize(v.size)}</p>
<p class="col-span-2 text-[13px]">${v.context}</p>
<p class="col-span-2 text-[13px]">${escapeHtml(v.input)}</p>
</div>
</div>`;
}

/** The read-me: headings, lists, a table, a code block, links (one relative) and a script that must never run. */
function readme(m: LibraryModel): string {
  const first = m.versions.find((v) => v.tag !== 'latest') ?? m.versions[0];
  const pullName = first ? `${libraryId(m)}:${first.tag}` : libraryId(m);
  return `<h2 id="readme-title">Readme</h2>
<div class="prose"><h1>${escapeHtml(m.name)}</h1>
<p>${escapeHtml(m.description)}</p>
<script>window.__libraryScriptRan = true;</script>
<h2>Get started</h2>
<p>Pull the smallest version and chat with it:</p>
<pre><code>ollama run ${escapeHtml(pullName)}</code></pre>
<h2>Sizes</h2>
<table><thead><tr><th>Tag</th><th>Size</th><th>Context</th></tr></thead>
<tbody>${m.versions
    .filter((v) => v.tag !== 'latest')
    .map((v) => `<tr><td>${escapeHtml(v.tag)}</td><td>${formatSize(v.size)}</td><td>${v.context}</td></tr>`)
    .join('')}</tbody></table>
<h2>Capabilities</h2>
<ul>${(m.capabilities.length ? m.capabilities : ['completion']).map((c) => `<li><strong>${c}</strong></li>`).join('')}</ul>
<h2>References</h2>
<p>See <a href="/library/${m.name}/blobs/license">the license</a> and the <a href="https://example.org/${escapeHtml(m.name)}/paper">paper</a>.</p>
</div>`;
}

function modelPage(m: LibraryModel, broken: boolean): string {
  if (broken) return page(m.name, `<h1 class="title">${escapeHtml(m.name)}</h1><p>${escapeHtml(m.description)}</p>`);
  const id = libraryId(m);
  return page(
    id,
    `<section class="flex flex-col">
<div class="flex items-center space-x-2"><a x-test-model-name href="/${m.namespace ? id : `library/${m.name}`}" class="text-3xl font-medium">${escapeHtml(id)}</a></div>
<h2 class="break-words"><span id="summary-content">${escapeHtml(m.description)}</span></h2>
<div class="flex flex-wrap space-x-2">
${capabilitySpans(m)}
${sizeSpans(m)}
</div>
<p class="flex space-x-5 text-neutral-500"><span><span x-test-pull-count>${formatPulls(m.pulls)}</span> Downloads</span>
<span>Updated <span x-test-updated>${formatAge(m.updatedDaysAgo)}</span></span></p>
</section>
<section class="mt-6"><div class="min-w-full divide-y divide-gray-200">
<div class="hidden sm:grid px-4 py-2 text-xs"><span>Name</span><span>Size</span><span>Context</span><span>Input</span></div>
${m.versions.map((v) => versionRow(m, v)).join('\n')}
</div></section>
<section id="readme" class="mt-8">${readme(m)}</section>`,
  );
}

/**
 * A search page of n made-up entries in the library's entry markup, written
 * out in chunks so that the fake server itself holds little of it.
 */
function sendOversized(res: ServerResponse, n: number): void {
  const entry = (i: number) =>
    `<li x-test-model class="flex items-baseline border-b border-neutral-200 py-6"><a href="/library/bulk-${i}" class="group w-full">` +
    `<div class="flex flex-col mb-1"><h2 class="truncate text-xl font-medium"><span x-test-search-response-title>bulk-${i}</span></h2>` +
    `<p class="max-w-lg break-words text-neutral-800 text-md">Entry ${i} of an oversized page, about the size of a real one.</p></div>` +
    `<div class="flex flex-wrap space-x-2"><span x-test-capability class="bg-indigo-50">tools</span><span x-test-size class="bg-[#ddf4ff]">8b</span></div>` +
    `<p class="my-1 flex space-x-5 text-[13px]"><span x-test-pull-count>1.2K</span><span x-test-updated>3 days ago</span></p></a></li>\n`;
  res.writeHead(200, { 'Content-Type': HTML_TYPE });
  res.write('<!doctype html><html><body><ul role="list">');
  let i = 0;
  const more = () => {
    while (i < n) {
      let chunk = '';
      for (let k = 0; k < 500 && i < n; k++, i++) chunk += entry(i);
      if (!res.write(chunk)) return void res.once('drain', more);
    }
    res.end('<li hx-get="/search?page=2" hx-trigger="revealed">Loading more models…</li></ul></body></html>');
  };
  more();
}

/**
 * Pages built to cost their reader, each written out in chunks:
 * - "bigList": a search page of 12 entries followed by 50 MB of filler;
 * - "nestedList": a search page whose one entry holds 100,000 nested elements;
 * - "nestedEntries": 100,000 entries, each opened inside the one before;
 * - "bigModel": a model page followed by 50 MB of filler;
 * - "nestedReadme": a model page whose read-me holds 100,000 nested elements;
 * - "bigReadme": a model page with a 5 MB read-me of ordinary paragraphs;
 * - "longReadme": the same with a 1 MB read-me (a page of ordinary size, a read-me far past any real one).
 * The search kinds answer every search; the model kinds every model page.
 */
export const HOSTILE_KINDS = ['bigList', 'nestedList', 'nestedEntries', 'bigModel', 'nestedReadme', 'bigReadme', 'longReadme'] as const;
export type HostileKind = (typeof HOSTILE_KINDS)[number];

const FILLER_LINE = `<div class="h-0 overflow-hidden">${'filler '.repeat(140)}</div>\n`;

/** Writes head, then `count` units, then tail, without holding the page in memory. */
function sendInChunks(res: ServerResponse, head: string, count: number, unit: (i: number) => string, tail: string): void {
  res.writeHead(200, { 'Content-Type': HTML_TYPE });
  res.write(head);
  let i = 0;
  const more = () => {
    while (i < count) {
      let chunk = '';
      for (let k = 0; k < 1000 && i < count; k++, i++) chunk += unit(i);
      if (!res.write(chunk)) return void res.once('drain', more);
    }
    res.end(tail);
  };
  more();
}

const PAGE_HEAD = '<!doctype html><html><head><meta charset="utf-8"><title>Library</title></head><body>';

function sendHostile(res: ServerResponse, kind: HostileKind, model: LibraryModel | undefined): void {
  const fillerCount = Math.ceil((50 * 1024 * 1024) / FILLER_LINE.length);
  // The first page of all models, whatever was searched: the page is about its size, not its matches.
  const list = () => searchResults(new URLSearchParams()).models.map(searchEntry).join('\n');
  switch (kind) {
    case 'bigList':
      return sendInChunks(res, `${PAGE_HEAD}<ul role="list">${list()}</ul>`, fillerCount, () => FILLER_LINE, '</body></html>');
    case 'nestedList':
      return sendInChunks(
        res,
        `${PAGE_HEAD}<ul role="list"><li x-test-model><h2>deep-entry</h2><p>An entry holding 100,000 nested elements.</p>`,
        100_000,
        () => '<div><span>',
        '</ul></body></html>',
      );
    case 'nestedEntries':
      return sendInChunks(
        res,
        `${PAGE_HEAD}<ul role="list">`,
        100_000,
        (i) => `<li x-test-model><h2>nest-${i}</h2><p>Entry ${i}, opened inside the one before.</p><ul>`,
        '</ul></body></html>',
      );
    default: {
      const m = model ?? LIBRARY_MODELS[0];
      const whole = modelPage(m, false);
      const cut = whole.indexOf('<section id="readme"');
      const before = whole.slice(0, cut);
      if (kind === 'bigModel') return sendInChunks(res, whole.replace(/<\/body><\/html>$/, ''), fillerCount, () => FILLER_LINE, '</body></html>');
      if (kind === 'nestedReadme') {
        return sendInChunks(res, `${before}<section id="readme"><h2>Readme</h2><div class="prose"><p>Deep read-me</p>`, 100_000, () => '<blockquote><div>', '</section></main></body></html>');
      }
      const paragraph = (i: number) => `<p>Paragraph ${i} of a read-me far longer than any real one, with <strong>some</strong> <a href="/library/x">links</a> and <code>code</code>.</p>\n`;
      const bytes = (kind === 'bigReadme' ? 5 : 1) * 1024 * 1024;
      return sendInChunks(res, `${before}<section id="readme"><h2>Readme</h2><div class="prose">`, Math.ceil(bytes / paragraph(50000).length), paragraph, '</div></section></main></body></html>');
    }
  }
}

function findModel(path: string): LibraryModel | undefined {
  const segments = path.split('/').filter(Boolean).map(decodeURIComponent);
  if (segments.length !== 2) return undefined;
  const [first, second] = segments;
  if (first === 'library') return LIBRARY_MODELS.find((m) => !m.namespace && m.name === second);
  return LIBRARY_MODELS.find((m) => m.namespace === first && m.name === second);
}

export class FakeLibrary {
  private delays = new Map<string, number>();
  private broken = false;
  private status = 0;
  private entries = 0;
  private hostile: HostileKind | null = null;

  /** True for the paths of the library site and its control endpoint. */
  handles(path: string): boolean {
    return path === LIBRARY_CONTROL_PATH || path === '/search' || findModel(path) !== undefined || path.startsWith('/library/');
  }

  async serve(method: string, url: URL, rawBody: string, res: ServerResponse): Promise<void> {
    const send = (status: number, type: string, body: string) => {
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': String(Buffer.byteLength(body)) });
      res.end(method === 'HEAD' ? undefined : body);
    };
    if (url.pathname === LIBRARY_CONTROL_PATH) {
      if (method === 'POST') {
        try {
          const update = rawBody.trim() === '' ? {} : JSON.parse(rawBody);
          if (update.reset) {
            this.delays.clear();
            this.broken = false;
            this.status = 0;
            this.entries = 0;
            this.hostile = null;
          }
          if (update.hostile === null || HOSTILE_KINDS.includes(update.hostile)) this.hostile = update.hostile;
          if (update.delays) for (const [q, ms] of Object.entries(update.delays)) this.delays.set(q, Number(ms));
          if (typeof update.broken === 'boolean') this.broken = update.broken;
          if (typeof update.status === 'number') this.status = update.status;
          if (typeof update.entries === 'number') this.entries = update.entries;
        } catch (e) {
          return send(400, 'application/json', JSON.stringify({ error: String(e) }));
        }
      }
      const state = { delays: Object.fromEntries(this.delays), broken: this.broken, status: this.status, entries: this.entries, hostile: this.hostile };
      return send(200, 'application/json', JSON.stringify(state));
    }
    if (method !== 'GET' && method !== 'HEAD') return send(405, 'text/plain', 'Method Not Allowed');
    if (this.status && url.pathname !== LIBRARY_CONTROL_PATH) {
      return send(this.status, HTML_TYPE, page('Error', `<h1>${this.status}</h1><p>The library is having trouble.</p>`));
    }
    if (url.pathname === '/search') {
      const delay = this.delays.get(url.searchParams.get('q') ?? '');
      if (delay) await sleep(delay);
      if (this.entries > 0) return sendOversized(res, this.entries);
      if (this.hostile === 'bigList' || this.hostile === 'nestedList' || this.hostile === 'nestedEntries') {
        return sendHostile(res, this.hostile, undefined);
      }
      return send(200, HTML_TYPE, searchPage(url.searchParams, this.broken));
    }
    const model = findModel(url.pathname);
    if (!model) return send(404, HTML_TYPE, page('Not found', '<h1>404</h1><p>Page not found</p>'));
    const delay = this.delays.get(libraryId(model));
    if (delay) await sleep(delay);
    if (this.hostile === 'bigModel' || this.hostile === 'nestedReadme' || this.hostile === 'bigReadme' || this.hostile === 'longReadme') {
      return sendHostile(res, this.hostile, model);
    }
    return send(200, HTML_TYPE, modelPage(model, this.broken));
  }
}
