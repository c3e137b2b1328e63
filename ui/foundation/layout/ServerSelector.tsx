// The selected Ollama server, with a list to switch servers. Escape or a
// click outside closes the list.
import { Check, ChevronDown, Settings } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { serverStatus, type ServerRecord, type ServerStatus } from '../servers/servers';
import { joinClassNames } from '../ui/classNames';

export interface ServerSelectorProps {
  servers: ServerRecord[];
  selectedServer: string;
  onSelectServer: (id: string) => void;
  onManageServers: () => void;
  onDropdownOpen?: () => void;
  className?: string;
}

const STATUS_LABEL: Record<ServerStatus, string> = {
  connected: 'servers.statusConnected',
  failed: 'servers.statusFailed',
  unknown: 'servers.statusUnknown',
};

/** Green while the server answers, red once it did not, grey until the first answer. */
function StatusDot({ server }: { server: Pick<ServerRecord, 'isConnected' | 'lastChecked'> }) {
  const { t } = useTranslation();
  const status = serverStatus(server);
  return (
    <span
      data-testid="server-status"
      data-connected={status === 'connected'}
      data-status={status}
      title={t(STATUS_LABEL[status])}
      className={joinClassNames(
        'h-2 w-2 shrink-0 rounded-full',
        status === 'connected' && 'bg-green-500 shadow-[0_0_6px_rgba(34,197,94,0.7)]',
        status === 'failed' && 'bg-red-500',
        status === 'unknown' && 'bg-gray-400 dark:bg-gray-500',
      )}
    />
  );
}

export function ServerSelector({ servers, selectedServer, onSelectServer, onManageServers, onDropdownOpen, className }: ServerSelectorProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  // The empty list's placeholder is marked not connected: checked, no answer.
  const current: Pick<ServerRecord, 'name' | 'isConnected' | 'lastChecked'> = servers.find((s) => s.id === selectedServer) ??
    servers[0] ?? { name: 'Local Server', isConnected: false, lastChecked: -1 };

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      setOpen(false);
      trigger.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next) onDropdownOpen?.();
  };

  return (
    <div className={joinClassNames('relative px-3', className)}>
      <button
        ref={trigger}
        type="button"
        onClick={toggle}
        aria-expanded={open}
        aria-haspopup="listbox"
        className="flex w-full items-center gap-2 rounded-lg bg-white px-3 py-2 text-sm shadow-sm ring-1 ring-black/5 hover:bg-gray-50 dark:bg-white/5 dark:ring-white/10 dark:hover:bg-white/10"
      >
        <StatusDot server={current} />
        <span title={current.name} className="min-w-0 flex-1 truncate text-left font-medium text-gray-800 dark:text-gray-100">
          {current.name}
        </span>
        <ChevronDown size={14} className={joinClassNames('text-gray-400 transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <>
          <div data-testid="server-selector-backdrop" className="fixed inset-0 z-40" onClick={() => setOpen(false)} />
          <div
            role="listbox"
            // As wide as the names need (up to 360 px), never narrower than
            // the sidebar's button: a short name is never cut.
            className="absolute left-3 z-50 mt-1 w-max max-w-[360px] min-w-[calc(100%-1.5rem)] overflow-hidden rounded-lg bg-white py-1 text-sm shadow-lg ring-1 ring-black/10 dark:bg-gray-800 dark:ring-white/10"
          >
            {servers.length === 0 ? (
              <div className="px-3 py-2 text-gray-500 dark:text-gray-400">{t('servers.noServers')}</div>
            ) : (
              servers.map((server) => {
                const selected = server.id === selectedServer;
                return (
                  <button
                    key={server.id}
                    type="button"
                    role="option"
                    aria-selected={selected}
                    onClick={() => {
                      onSelectServer(server.id);
                      setOpen(false);
                    }}
                    className={joinClassNames(
                      'flex w-full items-center gap-2 px-3 py-2 text-left',
                      selected ? 'bg-blue-50 dark:bg-blue-500/15' : 'hover:bg-gray-50 dark:hover:bg-white/5',
                    )}
                  >
                    <StatusDot server={server} />
                    <span title={server.name} className="min-w-0 flex-1 truncate text-gray-800 dark:text-gray-100">
                      {server.name}
                    </span>
                    {server.isConnected && server.latency !== undefined && server.latency !== null && (
                      <span className="text-xs text-gray-400 tabular-nums">{server.latency}ms</span>
                    )}
                    {selected && <Check size={14} className="text-blue-600 dark:text-blue-400" />}
                  </button>
                );
              })
            )}
            <div className="my-1 border-t border-gray-100 dark:border-white/10" />
            <button
              type="button"
              onClick={() => {
                onManageServers();
                setOpen(false);
              }}
              className="flex w-full items-center gap-2 px-3 py-2 text-left text-gray-600 hover:bg-gray-50 dark:text-gray-300 dark:hover:bg-white/5"
            >
              <Settings size={14} />
              {t('servers.manageServers')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
