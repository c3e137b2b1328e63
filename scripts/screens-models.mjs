// Screenshots of the model views in the real window (1180×760) for review,
// in light, dark and Chinese: scripts/with-desktop.sh node scripts/screens-models.mjs [folder]
// Serves the views from the fake Ollama server with a running model, a
// selection, open dialogs and download tasks in every state.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startProgram, waitFor, writeStore, sleep } from '../e2e/lib.mjs';

const OUT = process.argv[2] ?? '/tmp/kestrix-model-screens';
mkdirSync(OUT, { recursive: true });

const fake = spawn(join(ROOT, 'node_modules/.bin/tsx'), ['tools/fake-ollama/main.ts', '--port', '0'], { cwd: ROOT, stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve) => {
  let out = '';
  fake.stdout.on('data', (d) => {
    out += d;
    const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
    if (m) resolve(m[1]);
  });
});
const api = (path, body) => fetch(`${base}/api${path}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.text());
await api('/copy', { source: 'qwen3:8b', destination: 'ann/qwen3:8b' });

const modes = [
  { name: 'light', language: 'en', theme: 'light' },
  { name: 'dark', language: 'en', theme: 'dark' },
  { name: 'zh', language: 'zh', theme: 'light' },
  { name: 'zh-dark', language: 'zh', theme: 'dark' },
];

try {
  for (const mode of modes) {
    await api('/chat', { model: 'qwen3:8b', messages: [], keep_alive: '30m' });
    await api('/chat', { model: 'gemma3:4b', messages: [], keep_alive: '4m' });
    writeStore({ config: { language: mode.language, theme: mode.theme, enableTelemetry: false, servers: [{ id: 'fake', name: 'Fake', url: base, active: true }] } });
    const session = await startProgram();
    const { browser } = session;
    const shot = (view) => browser.saveScreenshot(join(OUT, `${view}-${mode.name}.png`));
    const navTo = (index) => browser.execute((i) => document.querySelectorAll('aside nav button')[i].click(), index);
    const click = (selector) => browser.execute((s) => document.querySelector(s).click(), selector);
    try {
      await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="running-model-card"]').length === 2), 'the dashboard', 20000);
      await sleep(600);
      await shot('dashboard');

      await navTo(1); // Installed
      await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="model-row"]').length > 5), 'rows');
      await click('[data-testid="model-row"][data-model="phi3:mini"] [role="checkbox"]');
      await click('[data-testid="model-row"][data-model="gemma3:4b"] [role="checkbox"]');
      await click('[data-testid="chip-tools"]');
      await click('[data-testid="chip-tools"]');
      await click('[data-testid="sort-size"]');
      await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="delete-selected"]') && [...document.querySelectorAll('[data-testid="model-row"] img')].every((i) => i.complete)), 'the selection and the marks');
      await sleep(300);
      await shot('installed');
      await (await browser.$('[data-testid="model-row"][data-model="phi3:mini"] [aria-haspopup="menu"]')).click();
      await sleep(200);
      await shot('installed-menu');
      await browser.execute(() => document.querySelectorAll('[data-testid="model-actions-menu"] [role="menuitem"]')[1].click());
      await sleep(300);
      await shot('dialog-copy');
      await browser.execute(() => document.querySelector('[data-testid="copy-model-dialog"] button[aria-label]').click());
      const searchField = await browser.$('[data-testid="installed-search"]');
      await searchField.setValue('ann/');
      await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="model-row"][data-model="ann/qwen3:8b"]')), 'the namespaced row');
      await (await browser.$('[data-testid="model-row"][data-model="ann/qwen3:8b"] [aria-haspopup="menu"]')).click();
      await waitFor(() => browser.execute(() => document.querySelectorAll('[data-testid="model-actions-menu"] [role="menuitem"]').length === 4), 'the menu');
      await browser.execute(() => document.querySelectorAll('[data-testid="model-actions-menu"] [role="menuitem"]')[2].click());
      await sleep(300);
      await shot('dialog-push');
      await browser.execute(() => document.querySelector('[data-testid="push-model-dialog"] button[aria-label]').click());
      await browser.execute(() => document.querySelector('[data-testid="clear-filters"]').click());
      await waitFor(() => browser.execute(() => !!document.querySelector('[data-testid="model-row"][data-model="phi3:mini"]')), 'phi3 again');
      await (await browser.$('[data-testid="model-row"][data-model="phi3:mini"] [aria-haspopup="menu"]')).click();
      await browser.execute(() => document.querySelectorAll('[data-testid="model-actions-menu"] [role="menuitem"]')[0].click());
      await sleep(300);
      await shot('dialog-info');
      await browser.execute(() => document.querySelector('[data-testid="model-info-dialog"] button[aria-label]').click());
      await click('[data-testid="delete-selected"]');
      await sleep(300);
      await shot('dialog-delete');
      await browser.execute(() => document.querySelector('[data-testid="delete-models-dialog"] button').click());

      await navTo(3); // Downloads
      // Tasks made by real pulls through the fake server: one of an installed
      // model, which completes without changing the installed list,
      // and one the server refuses.
      await browser.execute(() => {
        const r = window.__kestrixOllama.registry;
        for (const t of r.getTasks()) r.removeTask(t.id);
        const { service } = window.__kestrixOllama;
        void service.pullModel('qwen3:8b').catch(() => {});
        void service.pullModel('no-such-model').catch(() => {});
      });
      await sleep(1500);
      await click('[data-testid="toggle-pull-form"]');
      await sleep(300);
      await shot('downloads');

      await navTo(6); // Model factory
      await sleep(300);
      await shot('factory');
      await click('[data-testid="model-select"] button');
      await sleep(300);
      await shot('factory-select');
    } finally {
      await session.end();
    }
  }
} finally {
  fake.kill('SIGTERM');
}
console.log(`screenshots in ${OUT}`);
