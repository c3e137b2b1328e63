// The page's one long-lived component: the current view, the server list,
// the update banner, and the providers around the sidebar, the title bar and
// the views. The chat page stays mounted and is only hidden while other
// views are shown.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { AgentStoreView } from './assistants/AgentStoreView';
import { ModelDetailView } from './catalogue/ModelDetailView';
import { OnlineModelsView } from './catalogue/OnlineModelsView';
import { ChatPage } from './chat/ChatPage';
import { FileNotices } from './FileNotices';
import { DashboardView } from './models/DashboardView';
import { DownloadsView } from './models/DownloadsView';
import { LocalModelsView } from './models/LocalModelsView';
import { ModelFactoryView } from './models/ModelFactoryView';
import { getCurrentWindow } from './platform';
import './ollama/automation';
import { testConnection } from './ollama/serverHealth';
import { SettingsPage, type SettingsPageHandle } from './settings/SettingsPage';
import {
  checkForUpdates,
  installPendingUpdate,
  setUpdateCallbacks,
  wasJustUpdated,
} from './settings/updates';
import { I18nProvider } from './foundation/i18n/I18nProvider';
import { Sidebar } from './foundation/layout/Sidebar';
import { TitleBar } from './foundation/layout/TitleBar';
import { useServerList } from './foundation/servers/useServerList';
import { ShortcutActionHandlers } from './foundation/shortcuts/ShortcutActionHandlers';
import { ShortcutProvider } from './foundation/shortcuts/ShortcutProvider';
import { usePlatform } from './foundation/theme/platform';
import { ThemeProvider } from './foundation/theme/ThemeProvider';
import { joinClassNames } from './foundation/ui/classNames';
import { isDesktopShell } from './foundation/pageGuards';
import { isAppView, type AppView } from './foundation/views';

const UPDATE_CHECK_INTERVAL_MS = 3 * 60 * 60 * 1000;

type UpdateStatus = 'update' | 'no-update';

export function AppShell() {
  return (
    <I18nProvider>
      <ThemeProvider>
        <ShortcutProvider>
          <ShellLayout />
        </ShortcutProvider>
      </ThemeProvider>
    </I18nProvider>
  );
}

function ShellLayout() {
  const [view, setView] = useState<AppView>('dashboard');
  const [isChatLoading, setIsChatLoading] = useState(false);
  const [detailModelName, setDetailModelName] = useState<string | null>(null);
  const [initialModelOverride, setInitialModelOverride] = useState<string | null>(null);
  const [settingsCategory, setSettingsCategory] = useState('general');
  const [updateVersion, setUpdateVersion] = useState('');
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>('update');
  const [bannerShown, setBannerShown] = useState(false);
  const settingsPage = useRef<SettingsPageHandle | null>(null);
  const viewRef = useRef(view);
  viewRef.current = view;

  const serverList = useServerList();
  const { servers, selectedServerId, runServersHealthCheck } = serverList;
  const { needsCustomTitleBar, isLinux } = usePlatform();

  // Once, at mount, without waiting for the settings: the post-update focus
  // and the update checks.
  useEffect(() => {
    void (async () => {
      if (!(await wasJustUpdated()) || !isDesktopShell()) return;
      try {
        console.log('App just updated, bringing window to front');
        const win = getCurrentWindow();
        await win.setFocus();
        await win.show();
        console.log('Window focused successfully after update');
      } catch (e) {
        console.error('Failed to focus window after update:', e);
      }
    })();
    setUpdateCallbacks({
      onUpdateAvailable: (version) => {
        setUpdateVersion(version);
        setUpdateStatus('update');
        setBannerShown(true);
      },
      onNoUpdateAvailable: () => {
        setUpdateStatus('no-update');
        console.log('No updates available');
      },
      onError: (message) => console.error('Update check failed:', message),
    });
    void checkForUpdates(true);
    const timer = setInterval(() => {
      console.log('Periodic update check triggered');
      void checkForUpdates(true);
    }, UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);

  const openSettings = useCallback(
    (category?: string) => {
      if (category) {
        setSettingsCategory(category);
        if (category === 'servers') runServersHealthCheck();
        if (viewRef.current === 'settings') settingsPage.current?.setCategory(category);
      }
      setView('settings');
    },
    [runServersHealthCheck],
  );

  const changeView = useCallback(
    (next: AppView) => {
      if (next === 'settings') {
        openSettings();
        return;
      }
      setView(next);
    },
    [openSettings],
  );

  const openModelDetail = useCallback((name: string) => {
    setDetailModelName(name);
    setView('modelDetail');
  }, []);

  const closeModelDetail = useCallback(() => {
    setDetailModelName(null);
    setView('onlineModels');
  }, []);

  const openChatWithModel = useCallback((model: { model: string }) => {
    setInitialModelOverride(model.model);
    setView('chat');
  }, []);

  const openChatWithAgent = useCallback((agentId: string) => {
    sessionStorage.setItem('pendingAgentId', agentId);
    setView('chat');
  }, []);

  const installUpdate = useCallback(async () => {
    try {
      await installPendingUpdate();
    } catch (e) {
      console.error('Update failed:', e);
      throw e;
    }
  }, []);

  const onSettingsCategoryChange = useCallback(
    (category: string) => {
      if (category === 'servers') runServersHealthCheck();
    },
    [runServersHealthCheck],
  );

  const current: AppView = isAppView(view) ? view : 'dashboard';

  let content: ReactNode = null;
  switch (current) {
    case 'localModels':
      content = <LocalModelsView onChat={openChatWithModel} />;
      break;
    case 'onlineModels':
      content = <OnlineModelsView onModelSelect={openModelDetail} />;
      break;
    case 'downloads':
      content = <DownloadsView />;
      break;
    case 'modelDetail':
      content = <ModelDetailView modelName={detailModelName} onGoBack={closeModelDetail} />;
      break;
    case 'agents':
      content = <AgentStoreView onChatWithAgent={openChatWithAgent} />;
      break;
    case 'modelFactory':
      content = <ModelFactoryView />;
      break;
    case 'settings':
      content = (
        <SettingsPage
          ref={settingsPage}
          servers={servers}
          onAddServer={serverList.addServer}
          onRemoveServer={serverList.removeServer}
          onUpdateServer={serverList.updateServer}
          onTestConnection={testConnection}
          initialCategory={settingsCategory}
          onCategoryChange={onSettingsCategoryChange}
        />
      );
      break;
    case 'chat':
      content = null;
      break;
    default:
      content = <DashboardView onChat={openChatWithModel} onViewModelDetail={openModelDetail} />;
  }

  return (
    <>
      <ShortcutActionHandlers onOpenSettings={openSettings} />
      <div
        data-testid="app-layout"
        className={joinClassNames('flex h-screen flex-col overflow-hidden', isDesktopShell() && 'desktop-app')}
      >
        <div className="flex min-h-0 flex-1">
          <Sidebar
            activeView={current}
            selectedServer={selectedServerId}
            localModels={[]}
            servers={servers}
            onSelectServer={(id) => void serverList.selectServer(id)}
            onChangeView={changeView}
            onManageServers={() => openSettings('servers')}
            onServerDropdownOpen={runServersHealthCheck}
            isChatLoading={isChatLoading}
            updateAvailable={bannerShown && updateStatus === 'update'}
            updateVersion={updateVersion}
            onUpdate={installUpdate}
            onDismissUpdate={() => setBannerShown(false)}
          />
          <main
            className={joinClassNames(
              'flex min-w-0 flex-1 flex-col bg-gray-50 dark:bg-[#141416]',
              isLinux && 'rounded-br-[12px]',
            )}
          >
            {needsCustomTitleBar && <TitleBar isLinux={isLinux} />}
            <FileNotices />
            <div className="hide-scrollbar min-h-0 flex-1 overflow-y-auto">
              <div className={current === 'chat' ? 'h-full' : 'hidden'} data-testid="chat-container">
                <ChatPage
                  isActive={current === 'chat'}
                  onLoadingChange={setIsChatLoading}
                  initialModelOverride={initialModelOverride}
                  onClearInitialOverride={() => setInitialModelOverride(null)}
                />
              </div>
              {current !== 'chat' && content}
            </div>
          </main>
        </div>
      </div>
    </>
  );
}
