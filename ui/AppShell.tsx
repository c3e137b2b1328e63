// The page's one long-lived component: the current view, the server list,
// the update banner, and the providers around the sidebar, the title bar and
// the views. The chat page stays mounted and is only hidden while other
// views are shown.
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { AgentStoreView } from './assistants/AgentStoreView';
import { useModelDetail } from './catalogue/useModelDetail';
import { useOnlineModels } from './catalogue/useOnlineModels';
import { ChatPage } from './chat/ChatPage';
import { DashboardView } from './models/DashboardView';
import { DownloadsView } from './models/DownloadsView';
import { LocalModelsView } from './models/LocalModelsView';
import { ModelFactoryView } from './models/ModelFactoryView';
import { getCurrentWindow } from './platform';
import './ollama/automation';
import { OllamaService } from './ollama/OllamaService';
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

// The catalogue's views load when first opened (the model page carries the
// Markdown renderer and its highlighter); their data hooks run from the start.
const OnlineModelsView = lazy(() => import('./catalogue/OnlineModelsView'));
const ModelDetailView = lazy(() => import('./catalogue/ModelDetailView'));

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
  const onlineModels = useOnlineModels();
  const modelDetail = useModelDetail(detailModelName);
  const setCatalogueActive = onlineModels.setActive;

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
      const previous = viewRef.current;
      setView(next);
      if (next === 'onlineModels') setCatalogueActive(true);
      if (previous === 'onlineModels') setCatalogueActive(false);
    },
    [openSettings, setCatalogueActive],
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

  // Every pull goes through here (model page, its pulls panel). It resolves
  // when the download is over: true on success, false when it failed.
  const startModelPull = useCallback(async (name: string): Promise<boolean> => {
    try {
      await OllamaService.getInstance().pullModel(name);
      return true;
    } catch (e) {
      console.error(`Failed to pull model ${name}:`, e);
      return false;
    }
  }, []);

  const openChatWithModelName = useCallback((name: string) => openChatWithModel({ model: name }), [openChatWithModel]);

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
      content = (
        <Suspense fallback={null}>
          <OnlineModelsView
            models={onlineModels.onlineModels}
            featuredModel={onlineModels.featuredModel}
            isLoading={onlineModels.isLoading}
            isRefreshing={onlineModels.isRefreshing}
            isLoadingMore={onlineModels.isLoadingMore}
            error={onlineModels.error}
            searchQuery={onlineModels.searchQuery}
            sortOrder={onlineModels.sortOrder}
            remoteCategory={onlineModels.remoteCategory}
            hasMore={onlineModels.hasMore}
            onModelSelect={openModelDetail}
            onSearch={onlineModels.searchModels}
            onLoadMore={onlineModels.loadMoreModels}
            onSortChange={onlineModels.setSortOrder}
            onRemoteCategoryChange={onlineModels.setRemoteCategory}
          />
        </Suspense>
      );
      break;
    case 'downloads':
      content = <DownloadsView />;
      break;
    case 'modelDetail':
      content = (
        <Suspense fallback={null}>
          <ModelDetailView
            model={modelDetail.modelDetail}
            isLoading={modelDetail.isLoading}
            error={modelDetail.error}
            onGoBack={closeModelDetail}
            onInstallVersion={startModelPull}
            onPullModel={startModelPull}
            onChat={openChatWithModelName}
          />
        </Suspense>
      );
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
            <div data-scroll-root className="hide-scrollbar min-h-0 flex-1 overflow-y-auto">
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
