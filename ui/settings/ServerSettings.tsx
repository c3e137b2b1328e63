// The servers page of the settings: every configured Ollama server with its
// connection state, latency, version and authentication badges; forms to
// add and edit a server with a connection test; removal. The page owns no
// server data: it shows the list it is handed and calls the shell's
// operations, which store the list and run the health checks. Passwords go
// only to those operations and to the connection test, never to a log.
import { AlertCircle, Check, ChevronRight, Globe, Loader2, Plus, Sparkles, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import { useTranslation } from '../foundation/i18n';
import { serverStatus, type ServerRecord } from '../foundation/servers/servers';
import { joinClassNames } from '../foundation/ui/classNames';
import { ConfirmDialog } from '../foundation/ui/ConfirmDialog';
import { Tooltip } from '../foundation/ui/Tooltip';
import { ConnectionTestError, type ConnectionFailure, type ConnectionTestResult } from '../ollama/serverHealth';
import { checkServerVersion, type VersionCheckResult } from '../ollama/versionService';

export interface ServerChanges {
  name: string;
  url: string;
  username?: string;
  password?: string;
}

export interface ServerSettingsProps {
  servers: ServerRecord[];
  onAddServer: (name: string, url: string, username?: string, password?: string) => void | Promise<void>;
  onRemoveServer: (id: string) => void | Promise<void>;
  /**
   * Saves an edited server. `username` and `password` are always present as
   * keys: undefined means the field was left empty and the stored credential
   * is to be removed, not kept.
   */
  onUpdateServer: (id: string, changes: ServerChanges) => void | Promise<void>;
  onTestConnection?: (url: string, username?: string, password?: string) => Promise<ConnectionTestResult>;
}

type TestResult = { success: true; latency: number; version?: string } | { success: false; reason: ConnectionFailure };

function failureOf(e: unknown): ConnectionFailure {
  if (e instanceof ConnectionTestError) return e.reason;
  return { kind: 'other', detail: e instanceof Error ? e.message : String(e) };
}

interface FormFields {
  name: string;
  url: string;
  username: string;
  password: string;
}

const EMPTY_ADD_FORM: FormFields = { name: '', url: 'http://', username: '', password: '' };

/**
 * True when the address carries a user name or password of its own. Such an
 * address would put the password into the settings file and the logs, so
 * the form refuses it and points to the credential fields.
 */
export function hasCredentialsInUrl(url: string): boolean {
  try {
    const parsed = new URL(url.trim());
    return parsed.username !== '' || parsed.password !== '';
  } catch {
    return /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*@/i.test(url.trim());
  }
}

/** Checked by the health check since `since` (milliseconds since the epoch). */
export function isCheckedSince(server: ServerRecord, since: number): boolean {
  return typeof server.lastChecked === 'number' && server.lastChecked >= since;
}

/** Whether the server's version should be compared with the latest release now. */
export function shouldCheckServerVersion({
  server,
  existingCheck,
  viewOpenedAt,
}: {
  server: ServerRecord;
  existingCheck?: VersionCheckResult;
  viewOpenedAt: number;
}): boolean {
  if (!server.isConnected || !server.version || !isCheckedSince(server, viewOpenedAt)) return false;
  return !existingCheck || existingCheck.currentVersion !== server.version;
}

const sameCheck = (a: VersionCheckResult | undefined, b: VersionCheckResult) =>
  !!a &&
  a.currentVersion === b.currentVersion &&
  a.latestVersion === b.latestVersion &&
  a.hasUpdate === b.hasUpdate &&
  a.error === b.error;

export function VersionBadge({ version, versionCheck }: { version: string; versionCheck?: VersionCheckResult }) {
  const { t } = useTranslation();
  const base = 'inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] font-medium';
  if (!versionCheck || !versionCheck.hasUpdate || !versionCheck.latestVersion) {
    return (
      <span data-testid="version-badge" className={joinClassNames(base, 'bg-blue-100 text-blue-700 dark:bg-blue-900/40 dark:text-blue-300')}>
        v{version}
      </span>
    );
  }
  const latest = versionCheck.latestVersion.replace(/^v/, '');
  return (
    <Tooltip content={t('servers.updateAvailable', { latest })}>
      <span
        data-testid="version-badge"
        className={joinClassNames(base, 'bg-amber-100 text-amber-800 dark:bg-amber-900/40 dark:text-amber-300')}
      >
        v{version}
        <Sparkles aria-hidden className="h-3 w-3 animate-pulse" />
        {`→ ${latest}`}
      </span>
    </Tooltip>
  );
}

function Badge({ className, children, testId }: { className: string; children: ReactNode; testId: string }) {
  return (
    <span data-testid={testId} className={joinClassNames('rounded px-1.5 py-0.5 text-[11px] font-medium', className)}>
      {children}
    </span>
  );
}

interface ServerFormProps {
  mode: 'add' | 'edit';
  fields: FormFields;
  onChange: (fields: FormFields) => void;
  testing: boolean;
  result: TestResult | null;
  canTest: boolean;
  onCancel: () => void;
  onTest: () => void;
  onSubmit: () => void;
}

const inputClass =
  'w-full rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-900 outline-none focus:border-blue-500 dark:border-gray-700 dark:bg-gray-900 dark:text-gray-100 dark:focus:border-blue-400';
const labelClass = 'mb-1 block text-xs font-medium text-gray-600 dark:text-gray-400';

function ServerForm({ mode, fields, onChange, testing, result, canTest, onCancel, onTest, onSubmit }: ServerFormProps) {
  const { t } = useTranslation();
  const set = (key: keyof FormFields) => (e: ChangeEvent<HTMLInputElement>) => onChange({ ...fields, [key]: e.target.value });
  const credentialsInUrl = hasCredentialsInUrl(fields.url);
  const complete = fields.name.trim() !== '' && fields.url.trim() !== '' && !credentialsInUrl;
  const prefix = `server-form-${mode}`;
  return (
    <div data-testid={prefix} className="space-y-3 rounded-xl border border-blue-200 bg-white p-4 dark:border-blue-900 dark:bg-gray-800">
      <div className="grid grid-cols-2 gap-3">
        <label>
          <span className={labelClass}>{t('servers.serverName')}</span>
          <input className={inputClass} value={fields.name} onChange={set('name')} autoComplete="off" />
        </label>
        <label>
          <span className={labelClass}>{t('servers.serverUrl')}</span>
          <input
            className={joinClassNames(inputClass, credentialsInUrl && 'border-red-400 dark:border-red-500')}
            value={fields.url}
            onChange={set('url')}
            autoComplete="off"
            spellCheck={false}
            aria-invalid={credentialsInUrl}
          />
        </label>
      </div>
      {credentialsInUrl && (
        <p role="alert" data-testid="credentials-in-url" className="flex items-center gap-1.5 text-xs text-red-600 dark:text-red-400">
          <AlertCircle aria-hidden className="h-3.5 w-3.5 shrink-0" />
          {t('servers.credentialsInUrl')}
        </p>
      )}
      <div>
        <p className="mb-2 text-xs font-semibold text-gray-700 dark:text-gray-300">{t('servers.basicAuth')}</p>
        <div className="grid grid-cols-2 gap-3">
          <label>
            <span className={labelClass}>{t('servers.username')}</span>
            <input className={inputClass} value={fields.username} onChange={set('username')} autoComplete="off" />
          </label>
          <label>
            <span className={labelClass}>{t('servers.password')}</span>
            <input className={inputClass} type="password" value={fields.password} onChange={set('password')} autoComplete="new-password" />
          </label>
        </div>
      </div>
      {result && (
        <div
          data-testid="test-result"
          role="status"
          className={joinClassNames('text-sm', result.success ? 'text-green-600 dark:text-green-400' : 'text-red-600 dark:text-red-400')}
        >
          <p className="flex items-center gap-1.5">
            {result.success ? <Check aria-hidden className="h-4 w-4" /> : <X aria-hidden className="h-4 w-4" />}
            {result.success
              ? `${t('servers.connected', { latency: result.latency })}${result.version ? ` • v${result.version}` : ''}`
              : t('servers.connectionFailed')}
          </p>
          {!result.success && (
            <p data-testid="test-failure-reason" className="mt-0.5 pl-5.5 text-xs break-words select-text">
              {result.reason.kind === 'other' ? result.reason.detail : t(`servers.failure.${result.reason.kind}`)}
            </p>
          )}
        </div>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={onCancel}
          className="rounded-lg px-3 py-1.5 text-sm text-gray-600 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-700"
        >
          {t('servers.cancel')}
        </button>
        <button
          type="button"
          onClick={onTest}
          disabled={!canTest || testing || fields.url.trim() === '' || credentialsInUrl}
          className="inline-flex items-center gap-1.5 rounded-lg border border-gray-200 px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50 dark:border-gray-600 dark:text-gray-200 dark:hover:bg-gray-700"
        >
          {testing && <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin" />}
          {testing ? t('servers.testing') : t('servers.test')}
        </button>
        <button
          type="button"
          onClick={onSubmit}
          disabled={!complete}
          className="rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-50"
        >
          {mode === 'add' ? t('servers.addServer') : t('servers.save')}
        </button>
      </div>
    </div>
  );
}

function ServerCard({
  server,
  versionCheck,
  onEdit,
  onRemove,
}: {
  server: ServerRecord;
  versionCheck?: VersionCheckResult;
  onEdit: () => void;
  onRemove: () => void;
}) {
  const { t } = useTranslation();
  const status = serverStatus(server);
  const connected = status === 'connected';
  const statusLabel = t(status === 'connected' ? 'servers.statusConnected' : status === 'failed' ? 'servers.statusFailed' : 'servers.statusUnknown');
  return (
    <div
      data-testid={`server-card-${server.id}`}
      role="button"
      tabIndex={0}
      onClick={onEdit}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onEdit();
        }
      }}
      className="group flex cursor-pointer items-center gap-3 rounded-xl border border-gray-200 bg-white p-3 hover:border-gray-300 dark:border-gray-700 dark:bg-gray-800 dark:hover:border-gray-600"
    >
      <div
        data-testid="server-state"
        data-connected={connected}
        data-status={status}
        title={statusLabel}
        aria-label={statusLabel}
        className={joinClassNames(
          'flex h-9 w-9 shrink-0 items-center justify-center rounded-lg',
          status === 'connected' && 'bg-green-100 text-green-600 dark:bg-green-900/40 dark:text-green-400',
          status === 'failed' && 'bg-red-100 text-red-600 dark:bg-red-900/40 dark:text-red-400',
          status === 'unknown' && 'bg-gray-100 text-gray-500 dark:bg-gray-700/60 dark:text-gray-400',
        )}
      >
        <Globe aria-hidden className="h-4 w-4" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="truncate text-sm font-medium text-gray-900 dark:text-gray-100">{server.name}</span>
          {connected && server.latency !== undefined && (
            <Badge testId="latency-badge" className="bg-green-100 text-green-700 dark:bg-green-900/40 dark:text-green-300">
              {server.latency}ms
            </Badge>
          )}
          {connected && server.version && <VersionBadge version={server.version} versionCheck={versionCheck} />}
          {server.username && server.password && (
            <Badge testId="auth-badge" className="bg-purple-100 text-purple-700 dark:bg-purple-900/40 dark:text-purple-300">
              {t('servers.auth')}
            </Badge>
          )}
        </div>
        <p className="truncate text-xs text-gray-500 dark:text-gray-400">{server.url}</p>
        {connected && server.isDemo && (
          <p data-testid="demo-server-note" className="mt-0.5 text-xs text-amber-800 dark:text-amber-300">
            {t('servers.demoServer')}
          </p>
        )}
      </div>
      <Tooltip content={t('servers.removeServer')}>
        <button
          type="button"
          aria-label={t('servers.removeServer')}
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
          className="rounded-md p-1.5 text-gray-400 opacity-0 hover:bg-red-50 hover:text-red-600 focus:opacity-100 group-hover:opacity-100 dark:hover:bg-red-900/30"
        >
          <Trash2 aria-hidden className="h-4 w-4" />
        </button>
      </Tooltip>
      <ChevronRight aria-hidden className="h-4 w-4 text-gray-400" />
    </div>
  );
}

/**
 * Runs a connection test for a form, keeping the form's flag and result.
 * `reset` (the form closed, or opened on another server) drops a test still
 * running: its late result lands nowhere, and Test is enabled again at once.
 */
function useConnectionTest(onTestConnection: ServerSettingsProps['onTestConnection']) {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const current = useRef(0);
  const reset = useCallback(() => {
    current.current++;
    setTesting(false);
    setResult(null);
  }, []);
  const run = async (fields: FormFields) => {
    if (!onTestConnection) return;
    const mine = ++current.current;
    setTesting(true);
    setResult(null);
    let outcome: TestResult;
    try {
      const { latency, version } = await onTestConnection(fields.url, fields.username || undefined, fields.password || undefined);
      outcome = { success: true, latency, version };
    } catch (e) {
      console.error('Test connection failed:', e);
      outcome = { success: false, reason: failureOf(e) };
    }
    console.log('Test connection finished');
    if (mine !== current.current) return;
    setResult(outcome);
    setTesting(false);
  };
  return { testing, result, reset, run };
}

export function ServerSettings({ servers, onAddServer, onRemoveServer, onUpdateServer, onTestConnection }: ServerSettingsProps) {
  const { t } = useTranslation();
  const [adding, setAdding] = useState(false);
  const [addFields, setAddFields] = useState<FormFields>(EMPTY_ADD_FORM);
  const addTest = useConnectionTest(onTestConnection);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editFields, setEditFields] = useState<FormFields>(EMPTY_ADD_FORM);
  const editTest = useConnectionTest(onTestConnection);
  const [versionChecks, setVersionChecks] = useState<Record<string, VersionCheckResult>>({});
  const [openedAt] = useState(() => Date.now());
  const [removing, setRemoving] = useState<ServerRecord | null>(null);
  const run = useRef(0);

  // Release checks for servers whose health was checked since the page opened.
  useEffect(() => {
    const thisRun = ++run.current;
    const kept = new Set<string>();
    for (const server of servers) {
      const existingCheck = versionChecks[server.id];
      if (shouldCheckServerVersion({ server, existingCheck, viewOpenedAt: openedAt })) {
        kept.add(server.id);
        const version = server.version!;
        checkServerVersion(version).then(
          (result) => {
            if (run.current !== thisRun) return;
            setVersionChecks((map) => (sameCheck(map[server.id], result) ? map : { ...map, [server.id]: result }));
          },
          () => {
            if (run.current !== thisRun) return;
            const failed: VersionCheckResult = { currentVersion: version, latestVersion: null, hasUpdate: false, isLoading: false, error: true };
            setVersionChecks((map) => (sameCheck(map[server.id], failed) ? map : { ...map, [server.id]: failed }));
          },
        );
      } else if (server.isConnected && server.version && isCheckedSince(server, openedAt)) {
        kept.add(server.id);
      }
    }
    if (Object.keys(versionChecks).some((id) => !kept.has(id))) {
      setVersionChecks((map) => Object.fromEntries(Object.entries(map).filter(([id]) => kept.has(id))));
    }
  }, [servers, versionChecks, openedAt]);

  const openEdit = (server: ServerRecord) => {
    setEditingId(server.id);
    setEditFields({ name: server.name, url: server.url, username: server.username ?? '', password: server.password ?? '' });
    editTest.reset();
  };
  const closeEdit = () => {
    setEditingId(null);
    editTest.reset();
  };

  const submitAdd = () => {
    void onAddServer(addFields.name, addFields.url, addFields.username || undefined, addFields.password || undefined);
    setAddFields(EMPTY_ADD_FORM);
    setAdding(false);
    addTest.reset();
  };
  const submitEdit = () => {
    if (editingId === null) return;
    void onUpdateServer(editingId, {
      name: editFields.name,
      url: editFields.url,
      username: editFields.username || undefined,
      password: editFields.password || undefined,
    });
    closeEdit();
  };

  return (
    <div data-testid="server-settings" className="space-y-4">
      <div>
        <h2 className="text-base font-semibold text-gray-900 dark:text-gray-100">{t('servers.title')}</h2>
        <p className="text-sm text-gray-500 dark:text-gray-400">{t('servers.description')}</p>
      </div>

      {adding ? (
        <ServerForm
          mode="add"
          fields={addFields}
          onChange={setAddFields}
          testing={addTest.testing}
          result={addTest.result}
          canTest={!!onTestConnection}
          onCancel={() => {
            setAdding(false);
            addTest.reset();
          }}
          onTest={() => void addTest.run(addFields)}
          onSubmit={submitAdd}
        />
      ) : (
        <button
          type="button"
          onClick={() => setAdding(true)}
          className="flex w-full items-center justify-center gap-2 rounded-xl border-2 border-dashed border-gray-300 p-3 text-sm text-gray-600 hover:border-blue-400 hover:text-blue-600 dark:border-gray-600 dark:text-gray-300 dark:hover:border-blue-500 dark:hover:text-blue-400"
        >
          <Plus aria-hidden className="h-4 w-4" />
          {t('servers.addNew')}
        </button>
      )}

      <div className="space-y-2">
        {servers.map((server) =>
          server.id === editingId ? (
            <ServerForm
              key={server.id}
              mode="edit"
              fields={editFields}
              onChange={setEditFields}
              testing={editTest.testing}
              result={editTest.result}
              canTest={!!onTestConnection}
              onCancel={closeEdit}
              onTest={() => void editTest.run(editFields)}
              onSubmit={submitEdit}
            />
          ) : (
            <ServerCard
              key={server.id}
              server={server}
              versionCheck={versionChecks[server.id]}
              onEdit={() => openEdit(server)}
              onRemove={() => setRemoving(server)}
            />
          ),
        )}
      </div>

      <ConfirmDialog
        isOpen={removing !== null}
        onClose={() => setRemoving(null)}
        onConfirm={() => {
          if (removing) {
            if (removing.id === editingId) closeEdit();
            void onRemoveServer(removing.id);
          }
        }}
        title={t('servers.confirmRemove.title')}
        message={t('servers.confirmRemove.message', { name: removing?.name ?? '' })}
        confirmText={t('servers.confirmRemove.confirm')}
        confirmVariant="danger"
        icon={Trash2}
      />

      <div className="flex gap-3 rounded-xl border border-blue-100 bg-blue-50 p-4 dark:border-blue-900/60 dark:bg-blue-950/30">
        <AlertCircle aria-hidden className="mt-0.5 h-4 w-4 shrink-0 text-blue-600 dark:text-blue-400" />
        <div>
          <p className="text-sm font-medium text-blue-900 dark:text-blue-200">{t('servers.connectionTips')}</p>
          <p className="text-xs text-blue-800 dark:text-blue-300">{t('servers.connectionTipsDescription')}</p>
        </div>
      </div>
    </div>
  );
}
