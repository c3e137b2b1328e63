import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freshPlatform } from '../test/harness';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { absolutizeUrls, htmlToMarkdown, OllamaLibrarySource, toAbsoluteUrl } from './OllamaLibrarySource';

let fake: FakeOllama;
beforeAll(async () => {
  fake = await startFakeOllama();
});
afterAll(() => fake.close());

/** A double whose relay answers every request with this page, recording the requests. */
function servePage(html: string, status = 200) {
  const double = freshPlatform();
  double.handle('fetch_request', ({ request }) => ({
    status,
    status_text: status === 200 ? 'OK' : 'Not Found',
    ok: status < 300,
    headers: { 'content-type': 'text/html' },
    body: Array.from(new TextEncoder().encode(html)),
    url: request.url,
    redirected: false,
  }));
  return double;
}

describe('list requests', () => {
  it.each([
    ['', '', 'all', 1, '/search'],
    ['   ', 'popular', 'all', 1, '/search?o=popular'],
    ['llama 3', 'newest', 'cloud', 2, '/search?q=llama+3&o=newest&c=cloud&page=2'],
  ])('query %j, sort %j, category %j, page %j → %s', async (q, o, c, page, path) => {
    const double = servePage('<li x-test-model><h2>m</h2></li>');
    await new OllamaLibrarySource('https://lib.example').getModelList(q, o, c, page);
    const [{ request }] = double.callsOf('fetch_request');
    expect(request.url).toBe(`https://lib.example${path}`);
    expect(request.headers).toEqual({ Origin: request.url });
  });
});

describe('the fake library, read through the relay', () => {
  it('lists a page of models with tags in order, counts, dates and the next page', async () => {
    freshPlatform();
    const source = new OllamaLibrarySource(fake.url);
    const first = await source.getModelList('', 'popular', 'all', 1);
    expect(first.items).toHaveLength(12);
    expect(first.nextPage).toBe(2);
    const gptOss = (await source.getModelList('gpt-oss', '', 'all', 1)).items[0];
    expect(gptOss).toEqual({
      id: 'gpt-oss',
      name: 'gpt-oss',
      description: expect.stringContaining('open-weight'),
      tags: ['tools', 'thinking', 'cloud', '20b', '120b'],
      downloads: '3.9M',
      date: '12 days ago',
    });
    const second = await source.getModelList('', 'popular', 'all', 2);
    expect(second.nextPage).toBeNull();
    expect(second.items.map((m) => m.id)).not.toContain(first.items[0].id);
    const cloud = await source.getModelList('', 'newest', 'cloud', 1);
    expect(cloud.items.map((m) => m.name)).toEqual(['glm-4.6', 'deepseek-v3.1', 'qwen3-coder', 'kimi-k2', 'gpt-oss']);
    expect(await source.getModelList('nothing like this', '', 'all', 1)).toEqual({ items: [], nextPage: null });
  });

  it('reads a model page: versions with sizes and context windows, and the read-me', async () => {
    freshPlatform();
    const detail = await new OllamaLibrarySource(`${fake.url}`).getModelDetail('qwen3');
    expect(detail).toMatchObject({ id: 'qwen3', name: 'qwen3', downloads: '6.9M', date: '2 weeks ago', lastUpdate: '2 weeks ago', source: 'ollama' });
    expect(detail.tags).toEqual(['tools', 'thinking', '0.6b', '1.7b', '4b', '8b', '14b', '32b']);
    expect(detail.versions[0]).toEqual({ id: 'qwen3:latest', name: 'qwen3:latest', size: '523MB', params: '40K' });
    expect(detail.versions.map((v) => v.id)).toContain('qwen3:32b');
    const readme = detail.longDescription ?? '';
    expect(readme).toContain('## Get started');
    expect(readme).toContain('```\nollama run qwen3:0.6b\n```');
    expect(readme).not.toContain('__libraryScriptRan'); // the script is dropped, never run
    expect(readme).toContain(`[the license](${fake.url}/library/qwen3/blobs/license)`);
    expect(readme).toContain('(https://example.org/qwen3/paper)');
    expect((window as { __libraryScriptRan?: boolean }).__libraryScriptRan).toBeUndefined();

    const namespaced = await new OllamaLibrarySource(fake.url).getModelDetail('kestrix-demo/tiny');
    expect(namespaced.versions.map((v) => v.id)).toEqual(['kestrix-demo/tiny:latest', 'kestrix-demo/tiny:q4']);
  });

  it('reports a missing model as not found and a broken relay as an unknown error', async () => {
    freshPlatform();
    await expect(new OllamaLibrarySource(fake.url).getModelDetail('no-such-model')).rejects.toMatchObject({
      message: '未找到模型: no-such-model',
      type: 'not_found',
      sourceId: 'ollama',
    });
    const gone = await startFakeOllama();
    await gone.close();
    await expect(new OllamaLibrarySource(gone.url).getModelDetail('qwen3')).rejects.toMatchObject({
      message: expect.stringMatching(/^获取模型详情时出错: Fetch failed: error sending request/),
      type: 'unknown_error',
    });
    await expect(new OllamaLibrarySource(gone.url).getModelList()).rejects.toMatchObject({
      message: expect.stringMatching(/^获取模型列表时出错: /),
      type: 'unknown_error',
    });
    expect(await new OllamaLibrarySource(gone.url).isAvailable()).toBe(false);
  });

  it('says a page it cannot read is unreadable, not empty', async () => {
    freshPlatform();
    await fetch(`${fake.url}/__library`, { method: 'POST', body: JSON.stringify({ broken: true }) });
    try {
      const source = new OllamaLibrarySource(fake.url);
      await expect(source.getModelList()).rejects.toMatchObject({ type: 'parse_error' });
      await expect(source.getModelList('qwen', '', 'all', 1)).rejects.toMatchObject({ type: 'parse_error' });
      await expect(source.getModelDetail('qwen3')).rejects.toMatchObject({ type: 'parse_error' });
    } finally {
      await fetch(`${fake.url}/__library`, { method: 'POST', body: JSON.stringify({ reset: true }) });
    }
  });
});

describe('page fixtures', () => {
  it.each([
    ['<li hx-get="/search?page=3"></li>', 3],
    ['<li hx-get="/search?q=x&amp;o=newest&amp;page=4"></li>', 4],
    ['<li hx-get="https://lib.example/search?c=cloud&amp;page=5x"></li>', 5],
    ['<li hx-get="/search?q=x"></li>', null],
    ['<li hx-get="/search?page=next"></li>', null],
    ['<div hx-get="/search?page=2"></div>', null],
  ])('next page of %s is %j', async (marker, next) => {
    servePage(`<ul><li x-test-model><h2>a</h2></li>${marker}</ul>`);
    expect((await new OllamaLibrarySource('https://lib.example').getModelList('x')).nextPage).toBe(next);
  });

  it('lists a tag found in both groups once, capabilities first', async () => {
    servePage(`<li x-test-model><h2> m </h2><p>first</p><p>second</p>
      <span x-test-size>8b</span><span x-test-capability>tools</span><span class="bg-indigo-50">thinking</span>
      <span x-test-size>70b</span><span x-test-size>tools</span><span x-test-size> </span></li>`);
    const [item] = (await new OllamaLibrarySource('https://lib.example').getModelList('m')).items;
    expect(item).toEqual({ id: 'm', name: 'm', description: 'first', tags: ['tools', 'thinking', '8b', '70b'], downloads: '', date: '' });
  });

  it('reads version rows: size, context window, fallbacks and skips', async () => {
    servePage(`<a x-test-model-name>m</a><div class="divide-y divide-gray-200">
      <a class="sm:hidden" href="/library/m:8b"><span class="text-sm font-medium text-neutral-800">m:8b</span><span class="text-neutral-500">4.7GB · 128K context window · Text</span></a>
      <a class="sm:hidden" href="/library/m:tiny">m:tiny <span class="text-neutral-500">90MB</span></a>
      <a class="sm:hidden" href="/library/m:empty"></a>
      <a class="block" href="/library/m:desktop">desktop row</a></div>`);
    const detail = await new OllamaLibrarySource('https://lib.example').getModelDetail('m');
    expect(detail.versions).toEqual([
      { id: 'm:8b', name: 'm:8b', size: '4.7GB', params: '128K' },
      { id: 'm:tiny', name: 'm:tiny 90MB', size: '90MB', params: '' },
    ]);
    expect(detail.longDescription).toBe('');
  });

  it('says a model page whose version rows it cannot read is unreadable, not versionless', async () => {
    servePage('<a x-test-model-name>m</a><table><tr><td><a href="/library/m:8b">m:8b</a></td></tr></table>');
    await expect(new OllamaLibrarySource('https://lib.example').getModelDetail('m')).rejects.toMatchObject({ type: 'parse_error' });
    servePage('<a x-test-model-name>m</a><p>No tags yet</p>');
    expect((await new OllamaLibrarySource('https://lib.example').getModelDetail('m')).versions).toEqual([]);
  });

  it('fails a list on an error status with the status in the message', async () => {
    servePage('gone', 503);
    await expect(new OllamaLibrarySource('https://lib.example').getModelList()).rejects.toMatchObject({
      message: '获取模型列表时出错: HTTP错误！状态: 503',
      type: 'unknown_error',
    });
  });
});

describe('read-me conversion', () => {
  it('fences pre blocks without a language and uses ATX headings and * emphasis', async () => {
    const md = await htmlToMarkdown('<h2>Title</h2><p><em>a</em> b</p><pre><code class="language-sh">x = 1\ny</code></pre><style>p{}</style><script>x()</script>');
    expect(md).toBe('## Title\n\n*a* b\n\n```\nx = 1\ny\n```');
    expect(await htmlToMarkdown('')).toBe('');
  });

  it('makes image, src and link addresses absolute, leaving absolute ones and anchors alone', () => {
    const base = 'https://lib.example/';
    expect(absolutizeUrls('![a](/assets/a.png) ![b](https://cdn.example/b.png)', base)).toBe(
      '![a](https://lib.example/assets/a.png) ![b](https://cdn.example/b.png)',
    );
    expect(absolutizeUrls("<img src='/x.png'>", base)).toBe('<img src="https://lib.example/x.png">');
    expect(absolutizeUrls('[doc](docs/a) [b](#top) [m](mailto:a@b.c) [![i](/i.png)](/l)', base)).toBe(
      '[doc](https://lib.example/docs/a) [b](#top) [m](mailto:a@b.c) [![i](https://lib.example/i.png)](https://lib.example/l)',
    );
    expect(toAbsoluteUrl('http://a/b', 'https://x')).toBe('http://a/b');
    expect(absolutizeUrls('', base)).toBe('');
  });
});

describe('read-me tables', () => {
  it('become GFM tables, with a heading row made from the first row when there is none', async () => {
    expect(await htmlToMarkdown('<table><thead><tr><th>Tag</th><th>Size</th></tr></thead><tbody><tr><td>8b</td><td>4.7 <b>GB</b></td></tr></tbody></table>')).toBe(
      '| Tag | Size |\n| --- | --- |\n| 8b | 4.7 **GB** |',
    );
    expect(await htmlToMarkdown('<table><tr><td>a|b</td><td>c</td></tr><tr><td>d</td><td>e</td></tr></table>')).toBe(
      '| a\\|b | c |\n| --- | --- |\n| d | e |',
    );
  });
});
