import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { freshPlatform } from '../test/harness';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import {
  absolutizeUrls,
  htmlToMarkdown,
  isPullableModelName,
  libraryBaseUrl,
  LibraryUrlSettingError,
  MAX_ENTRIES_PER_PAGE,
  MAX_LIST_PAGE_BYTES,
  MAX_MODEL_PAGE_BYTES,
  OllamaLibrarySource,
  splitEntries,
  toAbsoluteUrl,
} from './OllamaLibrarySource';

let fake: FakeOllama;
beforeAll(async () => {
  fake = await startFakeOllama();
});
afterAll(() => fake.close());

/** A double whose relay answers every request with this page (text or bytes), recording the requests. */
function servePage(html: string | Uint8Array, status = 200, contentType = 'text/html') {
  const double = freshPlatform();
  const bytes = typeof html === 'string' ? new TextEncoder().encode(html) : html;
  double.handle('fetch_request', ({ request }) => ({
    status,
    status_text: status === 200 ? 'OK' : 'Not Found',
    ok: status < 300,
    headers: { 'content-type': contentType },
    body: Buffer.from(bytes).toString('base64'),
    url: request.url,
    redirected: false,
  }));
  return double;
}

const lib = () => new OllamaLibrarySource('https://lib.example');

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

  it('reads a page in markup it does not know as empty fields, not as an error', async () => {
    freshPlatform();
    await fetch(`${fake.url}/__library`, { method: 'POST', body: JSON.stringify({ broken: true }) });
    try {
      const source = new OllamaLibrarySource(fake.url);
      expect(await source.getModelList()).toEqual({ items: [], nextPage: null });
      expect(await source.getModelDetail('qwen3')).toMatchObject({ id: '', name: '', description: '', versions: [], longDescription: '', tags: [] });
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

  it('gives an empty list for a search page without entries, even one that suggests other models', async () => {
    // The library's answer to a search without results: a note and links to other models.
    servePage(`<div id="searchresults"><p class="text-neutral-500">No models found for "zzz"</p>
      <p>Try <a href="/library/llama3.2">llama3.2</a> or <a href="/library/qwen3">qwen3</a></p></div>`);
    expect(await lib().getModelList('zzz')).toEqual({ items: [], nextPage: null });
  });

  it('reads the versions of a model page that lacks its name anchor', async () => {
    servePage(`<h1 class="title">m</h1><div class="divide-y divide-gray-200">
      <a class="sm:hidden" href="/library/m:8b"><span class="text-sm font-medium text-neutral-800">m:8b</span><span class="text-neutral-500">4.7GB · 128K context window</span></a></div>`);
    const detail = await lib().getModelDetail('m');
    expect(detail).toMatchObject({ id: '', name: '', versions: [{ id: 'm:8b', name: 'm:8b', size: '4.7GB', params: '128K' }] });
  });

  it.each([
    ['/library/m:8b', 'm:8b'],
    ['/library/m:8b-instruct-q4_K_M', 'm:8b-instruct-q4_K_M'],
    ['/library/other:latest', 'other:latest'],
    ['/library/m:c?x=1#frag', null],
    ['/library/m:c#frag', null],
    ['/library/m:d/blobs/sha256-0a1b', null],
    ['/library/m', null],
    ['/library/m:', null],
    ['/library/m:a b', null],
    ['/library/../../api/delete:x', null],
  ])('offers the version link %s for pulling as %j', async (href, pullName) => {
    servePage(`<a x-test-model-name>m</a><div class="divide-y divide-gray-200">
      <a class="sm:hidden" href="${href}"><span class="text-sm font-medium text-neutral-800">m:shown</span></a></div>`);
    const { versions } = await lib().getModelDetail('m');
    expect(versions.map((v) => v.id)).toEqual(pullName === null ? [] : [pullName]);
  });

  it('takes namespaced versions only under the model and only when well formed', async () => {
    servePage(`<a class="sm:hidden" href="/ns/m:q4"><span class="text-sm font-medium text-neutral-800">q4</span></a>
      <a class="sm:hidden" href="/ns/m:q8?download=1"><span class="text-sm font-medium text-neutral-800">q8</span></a>
      <a class="sm:hidden" href="/ns/other:q4"><span class="text-sm font-medium text-neutral-800">other</span></a>`);
    expect((await lib().getModelDetail('ns/m')).versions.map((v) => v.id)).toEqual(['ns/m:q4']);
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

  it.each([
    ['//cdn.example/i.png', 'https://cdn.example/i.png'],
    ['HTTP://Example.org/a', 'http://example.org/a'],
    ['HTTPS://example.org/b', 'https://example.org/b'],
    ['/library/x', 'https://lib.example/mirror/library/x'],
    ['docs/a', 'https://lib.example/mirror/docs/a'],
  ])('resolves %j as a browser on the library page would', (url, absolute) => {
    expect(toAbsoluteUrl(url, 'https://lib.example/mirror')).toBe(absolute);
    expect(absolutizeUrls(`![i](${url}) [l](${url})`, 'https://lib.example/mirror')).toBe(`![i](${absolute}) [l](${absolute})`);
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

describe('read-me code blocks', () => {
  it('come through unchanged, fenced longer than any backtick run inside', async () => {
    const code = 'a_b *c* [x](/y) <tag> & \\n\n```\nnot the end\n````';
    const html = `<p>Run <code>ollama run m</code>:</p><pre><code>${code.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</code></pre><p>after</p>`;
    const md = await htmlToMarkdown(html);
    expect(md).toBe(`Run \`ollama run m\`:\n\n\`\`\`\`\`\n${code}\n\`\`\`\`\`\n\nafter`);
    // Made absolute around the code, never inside it.
    const absolute = absolutizeUrls(`${md}\n\n[doc](/d) ![i](/i.png) \`[x](/z)\``, 'https://lib.example');
    expect(absolute).toContain(`\`\`\`\`\`\n${code}\n\`\`\`\`\``);
    expect(absolute).toContain('[doc](https://lib.example/d) ![i](https://lib.example/i.png) `[x](/z)`');
  });

  it('keep line breaks written as <br> and a fence of three when the code has no backticks', async () => {
    expect(await htmlToMarkdown('<pre>line 1<br>line_2</pre>')).toBe('```\nline 1\nline_2\n```');
  });
});

describe('declared character sets', () => {
  const cafe1252 = new Uint8Array([...new TextEncoder().encode('<li x-test-model><h2>caf'), 0xe9, ...new TextEncoder().encode('</h2></li>')]);
  const gbk = new Uint8Array([...new TextEncoder().encode('<li x-test-model><h2>'), 0xc4, 0xa3, 0xd0, 0xcd, ...new TextEncoder().encode('</h2></li>')]);
  const meta = (charset: string, body: Uint8Array) => new Uint8Array([...new TextEncoder().encode(`<meta charset="${charset}">`), ...body]);
  const bom = (body: string) => new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(body)]);

  it.each([
    ['the Content-Type charset', cafe1252, 'text/html; charset=windows-1252', 'café'],
    ['a quoted charset in another letter case', cafe1252, 'text/html; Charset="ISO-8859-1"', 'café'],
    ['a Chinese charset', gbk, 'text/html; charset=gbk', '模型'],
    ['a meta charset when the header names none', meta('windows-1252', cafe1252), 'text/html', 'café'],
    ['the header over a meta charset', meta('gbk', cafe1252), 'text/html; charset=windows-1252', 'café'],
    ['a byte-order mark over the header', bom('<li x-test-model><h2>café</h2></li>'), 'text/html; charset=windows-1252', 'café'],
    ['UTF-8 for an unknown charset', new TextEncoder().encode('<li x-test-model><h2>café</h2></li>'), 'text/html; charset=x-nothing', 'café'],
  ])('decodes by %s', async (_what, bytes, contentType, name) => {
    servePage(bytes, 200, contentType);
    expect((await lib().getModelList('x')).items[0].name).toBe(name);
  });
});

describe('oversized list pages', () => {
  const entry = (i: number) => `<li x-test-model><a href="/library/m${i}"><h2>m${i}</h2><p>model ${i}</p><span x-test-size>8b</span></a></li>`;
  const page = (n: number) => `<ul>${Array.from({ length: n }, (_, i) => entry(i)).join('\n')}<li hx-get="/search?page=2" hx-trigger="revealed"></li></ul>`;

  it('keeps every entry of a page of 2,000, and still finds the next page', async () => {
    servePage(page(2000));
    const whole = await lib().getModelList();
    expect(whole).toMatchObject({ nextPage: 2, items: { length: 2000 } });
    expect(whole.items.at(-1)).toMatchObject({ name: 'm1999', description: 'model 1999', tags: ['8b'] });
    expect(whole.dropped).toBeUndefined();
  }, 120_000);

  it('cuts a page past the entry bound, counting what it left out and keeping the next page', () => {
    const cut = splitEntries(page(MAX_ENTRIES_PER_PAGE + 700), MAX_ENTRIES_PER_PAGE);
    expect(cut.entries).toHaveLength(MAX_ENTRIES_PER_PAGE);
    expect(cut.entries.at(-1)).toContain(`<h2>m${MAX_ENTRIES_PER_PAGE - 1}</h2>`);
    expect(cut.entries.at(-1)).not.toContain('hx-get');
    expect(cut).toMatchObject({ dropped: 700, next: '<li hx-get="/search?page=2" hx-trigger="revealed"></li>' });
  });

  it('parses each entry on its own: entries opened inside one another, or one holding deep nesting, stay apart and small', async () => {
    const nested = `<ul>${Array.from({ length: 300 }, (_, i) => `<li x-test-model><h2>n${i}</h2><p>entry ${i}</p><ul>`).join('')}</ul>`;
    servePage(nested);
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    const result = await lib().getModelList();
    expect(result.items.map((m) => m.name).slice(0, 3)).toEqual(['n0', 'n1', 'n2']);
    expect(result.items).toHaveLength(300);
    expect(Math.max(...parse.mock.calls.map((c) => c[0].length))).toBeLessThan(200);
    parse.mockRestore();
    servePage(`<ul><li x-test-model><h2>deep</h2><p>d</p>${'<div><span>'.repeat(100_000)}</ul>`);
    expect((await lib().getModelList()).items).toEqual([expect.objectContaining({ name: 'deep', description: 'd' })]);
  });

  it('refuses a page over its size bound before decoding it, naming its address', async () => {
    servePage(`<ul>${entry(1)}</ul>${' '.repeat(MAX_LIST_PAGE_BYTES)}`);
    await expect(lib().getModelList('big')).rejects.toThrow(/response too large: https:\/\/lib\.example\/search\?q=big sent \d+ bytes \(8 MiB\); at most 8 MiB is read/);
    servePage(`<a x-test-model-name>m</a>${' '.repeat(MAX_MODEL_PAGE_BYTES)}`);
    await expect(lib().getModelDetail('m')).rejects.toThrow(/response too large: https:\/\/lib\.example\/library\/m sent \d+ bytes \(4 MiB\); at most 4 MiB is read/);
  });

  it('refuses a model page nested past its depth bound before parsing it, naming its address; real nesting passes', async () => {
    servePage(`<a x-test-model-name>m</a><section id="readme"><div>${'<blockquote><div>'.repeat(100_000)}</section>`);
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    await expect(lib().getModelDetail('m')).rejects.toThrow(/page too deep: https:\/\/lib\.example\/library\/m nests elements more than 256 levels/);
    expect(parse).not.toHaveBeenCalled();
    parse.mockRestore();
    // Void and self-closing tags, comments and script text open nothing.
    const flat = `<a x-test-model-name>m</a>${'<br><img src=x><p/><!-- <div> --><script>"<div>"</script>'.repeat(2000)}`;
    servePage(flat);
    expect((await lib().getModelDetail('m')).name).toBe('m');
  });

  it('shows no read-me past its bounds (size, element count, depth) and says where to read it', async () => {
    const model = (readme: string) => `<a x-test-model-name>m</a><section id="readme"><h2>Readme</h2><div>${readme}</div></section>`;
    for (const [readme, reason] of [
      ['<p>word </p>'.repeat(60_000), 'size'],
      ['<i></i>'.repeat(30_000), 'elements'],
      ['<div>'.repeat(200), 'depth'],
    ] as const) {
      servePage(model(readme));
      const detail = await lib().getModelDetail('m');
      expect(detail.longDescription).toBe('');
      expect(detail.readmeRefused).toMatchObject({ reason, url: 'https://lib.example/library/m' });
    }
    servePage(model('<p>Fine</p>'));
    const fine = await lib().getModelDetail('m');
    expect([fine.longDescription, fine.readmeRefused]).toEqual(['Fine', undefined]);
  });
});

describe('the library address setting', () => {
  it.each([
    [undefined, null],
    [null, null],
    ['  ', null],
    ['https://lib.example', 'https://lib.example'],
    ['http://127.0.0.1:8080/mirror/ollama/', 'http://127.0.0.1:8080/mirror/ollama'],
  ])('%j names the library %j', (value, base) => {
    expect(libraryBaseUrl(value)).toBe(base);
  });

  it.each([['ftp://lib.example'], ['lib.example'], ['https://lib.example/?q=1'], ['https://lib.example/#top'], [42], [{ url: 'https://x' }]])(
    'refuses %j, naming the setting',
    (value) => {
      expect(() => libraryBaseUrl(value)).toThrow(LibraryUrlSettingError);
      expect(() => libraryBaseUrl(value)).toThrow('"modelLibraryUrl"');
    },
  );

  it('asks its pages under the path it names', async () => {
    const double = servePage('<li x-test-model><h2>m</h2></li>');
    const source = new OllamaLibrarySource(libraryBaseUrl('https://lib.example/mirror/')!);
    await source.getModelList('q');
    await source.getModelDetail('m');
    expect(double.callsOf('fetch_request').map((a) => a.request.url)).toEqual([
      'https://lib.example/mirror/search?q=q',
      'https://lib.example/mirror/library/m',
    ]);
  });

  it('knows a pullable name', () => {
    expect(['m:1', 'ns/m:q4_K_M', 'm.v2:latest'].every(isPullableModelName)).toBe(true);
    expect(['m', 'a/b/c:1', 'm:1?x', ':1', 'm:-x'].some(isPullableModelName)).toBe(false);
  });
});
