// The servers page: on its own with handler spies, and inside the whole
// application against a fake Ollama server that requires Basic
// authentication, where the password must stay out of "config.json" and
// the console.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startFakeOllama, type FakeOllama } from '../../tools/fake-ollama/server';
import { AppRoot } from '../AppRoot';
import i18n from '../foundation/i18n';
import type { ServerRecord } from '../foundation/servers/servers';
import { testConnection } from '../ollama/serverHealth';
import { freshPlatform, logged, serveReleaseRecordFrom, settle } from '../test/harness';
import type { PlatformDouble } from '../test/platform-double';
import { ServerSettings, type ServerSettingsProps } from './ServerSettings';

let fake: FakeOllama;
let releases: Server;
let releaseUrl: string;
let releaseRequests = 0;
let p: PlatformDouble;

beforeAll(async () => {
  // The settings page is a chunk of its own in the application: loaded once
  // here, so opening it does not wait on the transform of a busy machine.
  await import('./SettingsPage');
  fake = await startFakeOllama();
  releases = createServer((_req, res) => {
    releaseRequests++;
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end('{"tag_name":"v0.13.1"}');
  });
  await new Promise<void>((r) => releases.listen(0, '127.0.0.1', r));
  releaseUrl = `http://127.0.0.1:${(releases.address() as { port: number }).port}/repos/ollama/ollama/releases/latest`;
});
afterAll(async () => {
  await fake.close();
  await new Promise((r) => releases.close(r));
});
beforeEach(async () => {
  fake.control.reset();
  releaseRequests = 0;
  await i18n.changeLanguage('en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const record = (extra: Partial<ServerRecord>): ServerRecord => ({
  id: 'a',
  name: 'Alpha',
  url: 'http://alpha:11434',
  active: true,
  isConnected: false,
  lastChecked: 0,
  ...extra,
});

function renderPage(props: Partial<ServerSettingsProps> = {}) {
  const handlers = {
    onAddServer: vi.fn(),
    onRemoveServer: vi.fn(),
    onUpdateServer: vi.fn(),
    onTestConnection: vi.fn(testConnection),
  };
  const view = render(<ServerSettings servers={[]} {...handlers} {...props} />);
  return { ...handlers, ...view };
}

const field = (form: HTMLElement, label: string) => within(form).getByLabelText(label) as HTMLInputElement;
const type = (form: HTMLElement, label: string, value: string) => fireEvent.change(field(form, label), { target: { value } });

describe('ServerSettings', () => {
  beforeEach(() => {
    p = freshPlatform();
    serveReleaseRecordFrom(releaseUrl);
  });

  it('adds a server: name required, the URL taken as typed, empty credentials left out', () => {
    const { onAddServer } = renderPage();
    expect(screen.queryAllByTestId(/^server-card-/)).toEqual([]);
    expect(screen.getByText('Connection Tips')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Add New Server' }));
    const form = screen.getByTestId('server-form-add');
    expect(field(form, 'Server URL').value).toBe('http://');
    const add = within(form).getByRole('button', { name: 'Add Server' });
    expect(add).toBeDisabled();
    type(form, 'Server Name', 'Box');
    expect(add).toBeEnabled();
    fireEvent.click(add);
    expect(onAddServer).toHaveBeenCalledWith('Box', 'http://', undefined, undefined);
    fireEvent.click(screen.getByRole('button', { name: 'Add New Server' }));
    expect(field(screen.getByTestId('server-form-add'), 'Server Name').value).toBe('');
  });

  it('refuses an address with credentials inside and points to the credential fields', () => {
    const { onAddServer, onTestConnection } = renderPage();
    fireEvent.click(screen.getByRole('button', { name: 'Add New Server' }));
    const form = screen.getByTestId('server-form-add');
    type(form, 'Server Name', 'Box');
    type(form, 'Server URL', 'http://ann:secret@box:11434');
    expect(within(form).getByRole('alert')).toHaveTextContent('Put the user name and password in the fields below');
    expect(within(form).getByRole('button', { name: 'Add Server' })).toBeDisabled();
    expect(within(form).getByRole('button', { name: 'Test' })).toBeDisabled();
    fireEvent.click(within(form).getByRole('button', { name: 'Add Server' }));
    expect(onAddServer).not.toHaveBeenCalled();
    expect(onTestConnection).not.toHaveBeenCalled();
    type(form, 'Server URL', 'http://box:11434');
    expect(within(form).queryByRole('alert')).toBeNull();
  });

  it('shows badges; a user name alone is no Auth; remove asks first and does not open the editor', () => {
    const { onRemoveServer } = renderPage({
      servers: [
        record({ id: 'a', isConnected: true, latency: 12, version: '0.12.6', username: 'ann', password: 'pw' }),
        record({ id: 'b', name: 'Beta', username: 'bob' }),
      ],
    });
    const a = screen.getByTestId('server-card-a');
    expect(within(a).getByTestId('server-state').dataset.connected).toBe('true');
    expect(within(a).getByTestId('latency-badge')).toHaveTextContent('12ms');
    expect(within(a).getByTestId('version-badge')).toHaveTextContent('v0.12.6');
    expect(within(a).getByTestId('auth-badge')).toHaveTextContent('Auth');
    const b = screen.getByTestId('server-card-b');
    expect(within(b).getByTestId('server-state').dataset.connected).toBe('false');
    expect(within(b).queryByTestId('auth-badge')).toBeNull();
    expect(within(b).queryByTestId('latency-badge')).toBeNull();
    fireEvent.click(within(b).getByRole('button', { name: 'Remove server' }));
    expect(onRemoveServer).not.toHaveBeenCalled();
    expect(screen.getByText('Remove "Beta" and its stored password? This cannot be undone.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onRemoveServer).not.toHaveBeenCalled();
    fireEvent.click(within(b).getByRole('button', { name: 'Remove server' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(onRemoveServer).toHaveBeenCalledExactlyOnceWith('b');
    expect(screen.queryByTestId('server-form-edit')).toBeNull();
  });

  it('edits a server, sending both credentials even when cleared', () => {
    const { onUpdateServer } = renderPage({ servers: [record({ username: 'ann', password: 'pw' })] });
    fireEvent.click(screen.getByTestId('server-card-a'));
    const form = screen.getByTestId('server-form-edit');
    expect(field(form, 'Password').value).toBe('pw');
    expect(field(form, 'Password').type).toBe('password');
    type(form, 'Server Name', 'Renamed');
    type(form, 'Password', '');
    fireEvent.click(within(form).getByRole('button', { name: 'Save' }));
    expect(onUpdateServer).toHaveBeenCalledWith('a', { name: 'Renamed', url: 'http://alpha:11434', username: 'ann', password: undefined });
    expect(Object.keys(onUpdateServer.mock.calls[0][1])).toContain('password');
    expect(screen.queryByTestId('server-form-edit')).toBeNull();
  });

  it('tests a connection: latency and version on success, the reason under the failure otherwise', async () => {
    fake.control.set({ auth: 'ann:pw' });
    renderPage();
    fireEvent.click(screen.getByRole('button', { name: 'Add New Server' }));
    const form = screen.getByTestId('server-form-add');
    type(form, 'Server URL', fake.url);
    type(form, 'Username', 'ann');
    type(form, 'Password', 'wrong');
    fireEvent.click(within(form).getByRole('button', { name: 'Test' }));
    expect(within(form).getByRole('button', { name: 'Testing...' })).toBeDisabled();
    await waitFor(() => expect(within(form).getByTestId('test-result')).toHaveTextContent('Connection failed'));
    expect(within(form).getByTestId('test-failure-reason')).toHaveTextContent('401 Unauthorized: check the user name and password');
    expect(logged(console.error as never)).toContain('Test connection failed:');
    type(form, 'Password', 'pw');
    fireEvent.click(within(form).getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(within(form).getByTestId('test-result')).toHaveTextContent(/^Connected \(\d+ms\) • v0\.12\.6$/));
  });

  it.each([
    ['a refused connection', 'http://127.0.0.1:9', 'Connection refused: no server answers at this address'],
    ['a server error', 'status', '500 Internal Server Error: {"error":"busy"}'],
  ])('says why a test failed: %s', async (_case, url, reason) => {
    if (url === 'status') fake.control.fail({ path: '/api/version', mode: 'status', message: 'busy' });
    renderPage();
    fireEvent.click(screen.getByRole('button', { name: 'Add New Server' }));
    const form = screen.getByTestId('server-form-add');
    type(form, 'Server URL', url === 'status' ? fake.url : url);
    fireEvent.click(within(form).getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(within(form).getByTestId('test-failure-reason')).toHaveTextContent(reason));
  });

  it('shows a test result only in the form that started it', async () => {
    let finish!: (r: { latency: number; version: string }) => void;
    const onTestConnection = vi.fn(() => new Promise<{ latency: number; version: string }>((r) => (finish = r)));
    renderPage({ servers: [record({ id: 'a' }), record({ id: 'b', name: 'Beta' })], onTestConnection });
    fireEvent.click(screen.getByTestId('server-card-a'));
    fireEvent.click(within(screen.getByTestId('server-form-edit')).getByRole('button', { name: 'Test' }));
    expect(screen.getByRole('button', { name: 'Testing...' })).toBeDisabled();
    fireEvent.click(screen.getByTestId('server-card-b'));
    const formB = screen.getByTestId('server-form-edit');
    expect(field(formB, 'Server Name').value).toBe('Beta');
    expect(within(formB).getByRole('button', { name: 'Test' })).toBeEnabled();
    await act(async () => finish({ latency: 3, version: '0.12.6' }));
    expect(within(formB).queryByTestId('test-result')).toBeNull();
    expect(within(formB).getByRole('button', { name: 'Test' })).toBeEnabled();
  });

  it('compares versions only for servers checked since the page opened', async () => {
    const old = record({ id: 'old', isConnected: true, latency: 5, version: '0.12.6', lastChecked: 1 });
    const { rerender, ...h } = renderPage({ servers: [old] });
    await act(() => settle(10));
    expect(releaseRequests).toBe(0);
    expect(screen.getByTestId('version-badge')).toHaveTextContent(/^v0\.12\.6$/);

    rerender(<ServerSettings servers={[{ ...old, lastChecked: Date.now() + 1 }]} {...h} />);
    await waitFor(() => expect(screen.getByTestId('version-badge')).toHaveTextContent('v0.12.6→ 0.13.1'));
    fireEvent.mouseEnter(screen.getByTestId('version-badge'));
    expect(await screen.findByText('New version 0.13.1 available')).toBeInTheDocument();
    expect(releaseRequests).toBe(1);
  });
});

describe('the servers page in the application', () => {
  it('adds a server with Basic authentication, keeps the password out of the file and the console, and clears it', async () => {
    const gone = await startFakeOllama();
    await gone.close();
    const offline = { id: 'offline', name: 'Offline', url: gone.url, active: true, isConnected: true, latency: 3, version: '0.1.0', lastChecked: 1 };
    p = freshPlatform({ files: { 'config.json': { config: { servers: [offline] } } } });
    serveReleaseRecordFrom(releaseUrl);
    fake.control.set({ auth: 'ann:s3cret-pw' });
    const log = vi.spyOn(console, 'log');
    render(<AppRoot />);
    await act(() => settle(10));
    await act(async () => fireEvent.keyDown(document, { key: ',', ctrlKey: true }));
    fireEvent.click(await screen.findByRole('button', { name: 'Servers' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Add New Server' }));
    const form = screen.getByTestId('server-form-add');
    type(form, 'Server Name', 'Guarded');
    type(form, 'Server URL', fake.url);
    type(form, 'Username', 'ann');
    type(form, 'Password', 's3cret-pw');
    await act(async () => fireEvent.click(within(form).getByRole('button', { name: 'Add Server' })));

    const card = await screen.findByTestId(/^server-card-(?!offline)/);
    await waitFor(() => expect(within(card).getByTestId('server-state').dataset.connected).toBe('true'));
    expect(within(card).getByTestId('latency-badge')).toHaveTextContent(/^\d+ms$/);
    expect(within(card).getByTestId('version-badge')).toHaveTextContent('v0.12.6');
    expect(within(card).getByTestId('auth-badge')).toBeInTheDocument();
    // The unreachable server turns red once the check reaches it.
    const down = screen.getByTestId('server-card-offline');
    await waitFor(() => expect(within(down).getByTestId('server-state').dataset.connected).toBe('false'));
    expect(within(down).queryByTestId('version-badge')).toBeNull();

    const id = card.dataset.testid!.replace('server-card-', '');
    await waitFor(() => expect(p.secrets.get(id)).toBe('s3cret-pw'));
    const file = p.files.get('config.json')!;
    expect(file).toContain('"Guarded"');
    expect(file).not.toContain('s3cret-pw');
    const lines = logged(log) + logged(console.error as never) + logged(console.warn as never);
    expect(lines).not.toContain('s3cret-pw');
    expect(lines).not.toContain(btoa('ann:s3cret-pw'));

    // Clearing the password removes the credential and its secret store entry.
    fireEvent.click(card);
    const edit = screen.getByTestId('server-form-edit');
    type(edit, 'Password', '');
    await act(async () => fireEvent.click(within(edit).getByRole('button', { name: 'Save' })));
    await waitFor(() => expect(p.secrets.has(id)).toBe(false));
    const stored = (p.readStoreFile('config.json')!.config as { servers: ServerRecord[] }).servers.find((s) => s.id === id)!;
    expect(stored).not.toHaveProperty('password');
    expect(stored.username).toBe('ann');
    await waitFor(() => expect(within(screen.getByTestId(`server-card-${id}`)).queryByTestId('auth-badge')).toBeNull());
    await waitFor(() => expect(within(screen.getByTestId(`server-card-${id}`)).getByTestId('server-state').dataset.connected).toBe('false'));
    await act(() => settle(10));
  }, 20000); // real HTTP and the secret store; slow on a busy machine
});
