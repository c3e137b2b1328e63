// The left column: server selector, navigation, update banner, application
// menu and theme toggle, with a handle on its right edge to resize it.
import { Bot, ChartColumn, Cloud, Database, Download, Factory, MessageSquare } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { downloadTaskRegistry } from '../../ollama/downloadTasks';
import { useConfig } from '../config/ConfigProvider';
import { DEFAULT_CONFIG } from '../config/types';
import { readLocalCopy, writeLocalCopy } from '../localCopy';
import { useTranslation } from '../i18n';
import type { ServerRecord } from '../servers/servers';
import { usePlatform } from '../theme/platform';
import { joinClassNames } from '../ui/classNames';
import type { AppView } from '../views';
import { AppMenu } from './AppMenu';
import { DragRegion } from './DragRegion';
import { NavItem, NavSection } from './NavSection';
import { ServerSelector } from './ServerSelector';
import { ThemeToggle } from './ThemeToggle';
import { UpdateBanner } from './UpdateBanner';

export const MIN_SIDEBAR_WIDTH = 200;
export const MAX_SIDEBAR_WIDTH = 400;
const FALLBACK_SIDEBAR_WIDTH = 260;

export interface SidebarProps {
  activeView: AppView;
  selectedServer: string;
  localModels: unknown[];
  /** True while the installed list could not be loaded: no count is shown then. */
  modelsUnknown?: boolean;
  servers: ServerRecord[];
  onSelectServer: (id: string) => void;
  onChangeView: (view: AppView) => void;
  onManageServers?: () => void;
  onServerDropdownOpen?: () => void;
  isChatLoading?: boolean;
  updateAvailable?: boolean;
  updateVersion?: string;
  onUpdate?: () => Promise<void>;
  /** Ends a running update's download. */
  onCancelUpdate?: () => void;
  onDismissUpdate?: () => void;
}

function useActiveDownloadCount(): number {
  const [count, setCount] = useState(() => downloadTaskRegistry.getActiveCount());
  useEffect(() => {
    const refresh = () => setCount(downloadTaskRegistry.getActiveCount());
    refresh();
    downloadTaskRegistry.addListener(refresh);
    return () => downloadTaskRegistry.removeListener(refresh);
  }, []);
  return count;
}

/**
 * The width during a drag: within 200..400, widened to take in the width the
 * drag started from, so a sidebar shown narrower (the default 192) does not
 * jump at the first move.
 */
const clampWidth = (w: number, start: number) =>
  Math.min(Math.max(MAX_SIDEBAR_WIDTH, start), Math.max(Math.min(MIN_SIDEBAR_WIDTH, start), w));

const REMEMBERED_WIDTH_KEY = 'sidebarWidth';

function rememberedWidth(): number | null {
  const width = Number(readLocalCopy(REMEMBERED_WIDTH_KEY));
  return Number.isFinite(width) && width > 0 ? width : null;
}

export function Sidebar(props: SidebarProps) {
  const {
    activeView,
    selectedServer,
    localModels,
    modelsUnknown,
    servers,
    onSelectServer,
    onChangeView,
    onManageServers,
    onServerDropdownOpen,
    isChatLoading = false,
    updateAvailable = false,
    updateVersion,
    onUpdate,
    onCancelUpdate,
    onDismissUpdate,
  } = props;
  const { t } = useTranslation();
  const { config, updateConfig } = useConfig();
  const { isMacOS, isLinux } = usePlatform();
  const activeDownloads = useActiveDownloadCount();

  const storedWidth = config?.sidebarWidth;
  // Until the settings arrive (after the first frame), the width they gave
  // last time, so the first frame does not jump to another width.
  const [width, setWidth] = useState(() =>
    storedWidth ? storedWidth : config ? FALLBACK_SIDEBAR_WIDTH : rememberedWidth() ?? DEFAULT_CONFIG.sidebarWidth,
  );
  const [dragging, setDragging] = useState(false);
  const drag = useRef({ startX: 0, startWidth: 0, width: 0 });

  // Follow the setting (its first load and later changes).
  useEffect(() => {
    if (storedWidth) {
      setWidth(storedWidth);
      writeLocalCopy(REMEMBERED_WIDTH_KEY, String(storedWidth));
    } else if (config) {
      setWidth(FALLBACK_SIDEBAR_WIDTH);
    }
  }, [storedWidth, config]);

  useEffect(() => {
    if (!dragging) return;
    const onMove = (e: MouseEvent) => {
      const next = clampWidth(drag.current.startWidth + (e.clientX - drag.current.startX), drag.current.startWidth);
      drag.current.width = next;
      setWidth(next);
    };
    const onUp = () => {
      setDragging(false);
      void updateConfig({ sidebarWidth: drag.current.width });
    };
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'col-resize';
    body.userSelect = 'none';
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    return () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
    };
  }, [dragging, updateConfig]);

  const startResize = (e: ReactMouseEvent) => {
    e.preventDefault();
    drag.current = { startX: e.clientX, startWidth: width, width };
    setDragging(true);
  };

  const translucent = isMacOS && config?.enableVibrancy === true;
  const showBanner = updateAvailable && !!updateVersion && !!onUpdate && !!onDismissUpdate;

  return (
    <aside
      style={{ width }}
      data-testid="sidebar"
      className={joinClassNames(
        'relative flex h-full shrink-0 flex-col',
        translucent
          ? 'bg-[#F6F6F6]/80 backdrop-blur-3xl dark:bg-[#1c1c1f]/85'
          : 'bg-[#F6F6F6] dark:bg-[#1c1c1f]',
        isLinux && 'rounded-l-[12px]',
      )}
    >
      {isMacOS && <DragRegion />}
      <ServerSelector
        servers={servers}
        selectedServer={selectedServer}
        onSelectServer={onSelectServer}
        onManageServers={onManageServers ?? (() => onChangeView('settings'))}
        onDropdownOpen={onServerDropdownOpen}
        className={isMacOS ? undefined : 'pt-3'}
      />
      <nav className="hide-scrollbar mt-4 flex-1 overflow-y-auto px-2">
        <NavSection title={t('nav.sections.overview')}>
          <NavItem icon={ChartColumn} active={activeView === 'dashboard'} onClick={() => onChangeView('dashboard')}>
            {t('nav.dashboard')}
          </NavItem>
        </NavSection>
        <NavSection title={t('nav.sections.library')}>
          <NavItem
            icon={Database}
            active={activeView === 'localModels'}
            onClick={() => onChangeView('localModels')}
            badge={modelsUnknown ? undefined : localModels.length}
          >
            {t('nav.installed')}
          </NavItem>
          <NavItem icon={Cloud} active={activeView === 'onlineModels'} onClick={() => onChangeView('onlineModels')}>
            {t('nav.discover')}
          </NavItem>
          <NavItem
            icon={Download}
            active={activeView === 'downloads'}
            onClick={() => onChangeView('downloads')}
            badge={activeDownloads > 0 ? activeDownloads : undefined}
          >
            {t('nav.downloads')}
          </NavItem>
        </NavSection>
        <NavSection title={t('nav.sections.tools')}>
          <NavItem
            icon={MessageSquare}
            active={activeView === 'chat'}
            onClick={() => onChangeView('chat')}
            showIndicator={isChatLoading}
          >
            {t('nav.chat')}
          </NavItem>
          <NavItem icon={Bot} active={activeView === 'agents'} onClick={() => onChangeView('agents')}>
            {t('nav.agents')}
          </NavItem>
          <NavItem icon={Factory} active={activeView === 'modelFactory'} onClick={() => onChangeView('modelFactory')}>
            {t('nav.modelFactory')}
          </NavItem>
        </NavSection>
      </nav>
      {showBanner && <UpdateBanner version={updateVersion!} onUpdate={onUpdate!} onCancel={onCancelUpdate} onDismiss={onDismissUpdate!} />}
      <div className="flex items-center justify-between px-3 pb-3">
        <AppMenu onSettingsClick={() => onChangeView('settings')} />
        <ThemeToggle />
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        title={t('sidebar.resizeTooltip')}
        onMouseDown={startResize}
        className={joinClassNames(
          'absolute top-0 right-0 h-full w-1 cursor-col-resize transition-colors',
          dragging ? 'bg-blue-500/50' : 'hover:bg-blue-500/25',
        )}
      />
    </aside>
  );
}
