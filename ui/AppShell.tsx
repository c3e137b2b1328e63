// The page's one long-lived component: the current view, the server list,
// the update banner, and the providers around the sidebar, the title bar and
// the views. The chat page stays mounted and is only hidden while other
// views are shown.
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useModelDetail } from './catalogue/useModelDetail';
import { useOnlineModels } from './catalogue/useOnlineModels';
import { FileNotices } from './FileNotices';
import { SettingsSaveNotice } from './foundation/config/SettingsSaveNotice';
import { DashboardView } from './models/DashboardView';
import { useLocalModels } from './models/useLocalModels';
import { useRunningModels } from './models/useRunningModels';
import { callsReleased, getCurrentWindow, onCallsReleased } from './platform';
import './ollama/automation';
import './assistants/automation';
import { testConnection } from './ollama/serverHealth';
import { OllamaService } from './ollama/OllamaService';
import { ViewErrorBoundary } from './foundation/ui/ViewErrorBoundary';
import type { SettingsPageHandle } from './settings/SettingsPage';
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
import { useTranslation } from './foundation/i18n';
import { Loader2 } from 'lucide-react';

// The first paint needs only the shell and the dashboard. Every other view is
// a chunk of its own, fetched the first time it is shown; the chat page's
// chunk is fetched right after the first paint, as it stays mounted.
const AgentStorePage = lazy(() => import('./assistants/AgentStorePage').then((m) => ({ default: m.AgentStorePage })));
const ModelDetailView = lazy(() => import('./catalogue/ModelDetailView').then((m) => ({ default: m.ModelDetailView })));
const OnlineModelsView = lazy(() => import('./catalogue/OnlineModelsView').then((m) => ({ default: m.OnlineModelsView })));
const ChatPage = lazy(() => import('./chat/ChatPage').then((m) => ({ default: m.ChatPage })));
const DownloadsView = lazy(() => import('./models/DownloadsView').then((m) => ({ default: m.DownloadsView })));
const LocalModelsView = lazy(() => import('./models/LocalModelsView').then((m) => ({ default: m.LocalModelsView })));
const ModelFactoryView = lazy(() => import('./models/ModelFactoryView').then((m) => ({ default: m.ModelFactoryView })));
const SettingsPage = lazy(() => import('./settings/SettingsPage').then((m) => ({ default: m.SettingsPage })));

// Shown while a view's chunk is fetched (the first time it is opened).
function ViewLoading() {
  const { t } = useTranslation();
  return (
    <div role="status" data-testid="view-loading" className="flex h-full items-center justify-center gap-2 text-sm text-gray-500 dark:text-gray-400">
      <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
      {t('common.loading')}
    </div>
  );
}

// False until the first frame is on screen: what can wait mounts after it.
function useFirstFrameShown(): boolean {
  const [shown, setShown] = useState(callsReleased);
  useEffect(() => onCallsReleased(() => setShown(true)), []);
  return shown;
}

// The self-update code is fetched when the shell has mounted, for the first check.
const loadUpdates = () => import('./settings/updates');

const UPDATE_CHECK_INTERVAL_MS = 3 * 60 * 60 * 1000;
const INSTALLED_REFRESH_MS = 5000;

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
  const { servers, selectedServerId, runServersHealthCheck, initialized } = serverList;
  const { needsCustomTitleBar, isLinux } = usePlatform();
  const firstFrameShown = useFirstFrameShown();
  const onlineModels = useOnlineModels();
  const modelDetail = useModelDetail(detailModelName);
  const setCatalogueActive = onlineModels.setActive;

  // The model data of the active server, held here once and handed down.
  const local = useLocalModels(initialized);
  const running = useRunningModels(initialized, view === 'dashboard', selectedServerId);
  const { silentRefreshModels, clearSelection, selectedModels } = local;

  // Leaving the installed view drops its selection.
  useEffect(() => {
    if (view !== 'localModels' && selectedModels.length > 0) clearSelection();
  }, [view, selectedModels.length, clearSelection]);

  // The dashboard and the installed view follow the installed list every 5 s.
  useEffect(() => {
    if (!initialized || (view !== 'dashboard' && view !== 'localModels')) return;
    const timer = setInterval(() => void silentRefreshModels(), INSTALLED_REFRESH_MS);
    return () => clearInterval(timer);
  }, [initialized, view, silentRefreshModels]);

  // Once, at mount, without waiting for the settings: the post-update focus
  // and the update checks.
  useEffect(() => {
    let ended = false;
    let timer: ReturnType<typeof setInterval> | undefined;
    void loadUpdates().then(({ checkForUpdates, setUpdateCallbacks, wasJustUpdated }) => {
      if (ended) return;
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
      timer = setInterval(() => {
        console.log('Periodic update check triggered');
        void checkForUpdates(true);
      }, UPDATE_CHECK_INTERVAL_MS);
    });
    return () => {
      ended = true;
      clearInterval(timer);
    };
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
      if (next === 'localModels') void silentRefreshModels();
      if (next === 'onlineModels') setCatalogueActive(true);
      if (previous === 'onlineModels') setCatalogueActive(false);
    },
    [openSettings, silentRefreshModels, setCatalogueActive],
  );

  const { refreshModels } = local;
  const { silentRefreshRunningModels } = running;
  const selectServer = useCallback(
    async (id: string) => {
      if (!servers.some((s) => s.id === id)) {
        await serverList.selectServer(id);
        return;
      }
      // Another address or credentials reload the lists by themselves (the
      // hooks follow the service); the same server is asked again here.
      const before = OllamaService.getInstance().getHostKey();
      await serverList.selectServer(id);
      if (OllamaService.getInstance().getHostKey() !== before) return;
      void refreshModels();
      void silentRefreshRunningModels();
    },
    [servers, serverList, refreshModels, silentRefreshRunningModels],
  );

  const { pullModel } = local;
  const startModelPull = useCallback((name: string, retryOf?: string) => pullModel(name, retryOf), [pullModel]);


  // The model page belongs to Discover: the list stays mounted (hidden) under
  // it, and going back shows the list as it was, scrolled where it was.
  const scrollRoot = useRef<HTMLDivElement>(null);
  const listScroll = useRef<number | null>(null);
  const openModelDetail = useCallback((name: string) => {
    listScroll.current = viewRef.current === 'onlineModels' ? (scrollRoot.current?.scrollTop ?? 0) : null;
    setDetailModelName(name);
    setView('modelDetail');
  }, []);

  const closeModelDetail = useCallback(() => {
    setDetailModelName(null);
    setView('onlineModels');
  }, []);

  useLayoutEffect(() => {
    if (view !== 'onlineModels' || listScroll.current === null || !scrollRoot.current) return;
    scrollRoot.current.scrollTop = listScroll.current;
    listScroll.current = null;
  }, [view]);

  const openChatWithModel = useCallback((model: { model: string }) => {
    setInitialModelOverride(model.model);
    setView('chat');
  }, []);

  // A finished download's Chat: the installed model of that name, if any.
  const { localModels } = local;
  const openChatWithDownloaded = useCallback(
    (name: string) => {
      const match = localModels.find((m) => m.model === name || m.name === name);
      if (match) openChatWithModel(match);
    },
    [localModels, openChatWithModel],
  );


  const openChatWithAgent = useCallback((agentId: string) => {
    sessionStorage.setItem('pendingAgentId', agentId);
    setView('chat');
  }, []);

  const installUpdate = useCallback(async () => {
    try {
      await (await loadUpdates()).installPendingUpdate();
    } catch (e) {
      console.error('Update failed:', e);
      throw e;
    }
  }, []);

  const cancelUpdate = useCallback(() => {
    void loadUpdates().then(({ cancelPendingUpdate }) => cancelPendingUpdate());
  }, []);

  const onSettingsCategoryChange = useCallback(
    (category: string) => {
      if (category === 'servers') runServersHealthCheck();
    },
    [runServersHealthCheck],
  );

  const current: AppView = isAppView(view) ? view : 'dashboard';
  const keepOnlineList = current === 'onlineModels' || current === 'modelDetail';
  const onlineList = keepOnlineList ? (
    <Suspense fallback={null}>
      <OnlineModelsView
        models={onlineModels.onlineModels}
        featuredModel={onlineModels.featuredModel}
        isLoading={onlineModels.isLoading}
        isRefreshing={onlineModels.isRefreshing}
        isLoadingMore={onlineModels.isLoadingMore}
        error={onlineModels.error}
        errorDetail={onlineModels.errorDetail}
        droppedEntries={onlineModels.droppedEntries}
        onRetry={() => void onlineModels.refreshModels()}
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
  ) : null;

  let content: ReactNode = null;
  switch (current) {
    case 'localModels':
      content = (
        <LocalModelsView
          models={local.sortedLocalModels}
          onChat={openChatWithModel}
          onDelete={local.deleteModel}
          isLoading={local.isLoading}
          error={local.error}
          errorServer={local.errorServer}
          onRetry={() => void refreshModels()}
          actionError={local.actionError}
          onDismissActionError={local.dismissActionError}
          deletingModels={local.deletingModels}
          selectedModels={local.selectedModels}
          onToggleSelection={local.toggleSelection}
          onToggleSelectAll={local.toggleSelectAll}
          onDeleteSelected={local.deleteSelectedModels}
        />
      );
      break;
    case 'onlineModels':
      // Rendered in its own slot below, kept while a model page is open.
      break;
    case 'downloads':
      content = <DownloadsView onPullModel={startModelPull} onChat={openChatWithDownloaded} />;
      break;
    case 'modelDetail':
      content = (
        <Suspense fallback={null}>
          <ModelDetailView
            model={modelDetail.modelDetail}
            isLoading={modelDetail.isLoading}
            error={modelDetail.error}
            errorDetail={modelDetail.errorDetail}
            modelId={detailModelName}
            onRetry={() => void modelDetail.refreshModelDetail()}
            onGoBack={closeModelDetail}
            onInstallVersion={startModelPull}
            onPullModel={startModelPull}
            onChat={openChatWithDownloaded}
          />
        </Suspense>
      );
      break;
    case 'agents':
      content = <AgentStorePage onChatWithAgent={openChatWithAgent} />;
      break;
    case 'modelFactory':
      content = <ModelFactoryView localModels={local.localModels} onModelCreated={refreshModels} />;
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
      content = (
        <DashboardView
          localModels={local.localModels}
          runningModels={running.runningModels}
          onChat={openChatWithModel}
          onViewModelDetail={openModelDetail}
          onUnloadModel={running.unloadModel}
          onRefreshRunningModels={running.error ? running.refreshRunningModels : silentRefreshRunningModels}
          isLoadingLocal={local.isLoading}
          isLoadingRunning={running.isLoading}
          onlineModels={onlineModels.onlineModels}
          isLoadingOnline={onlineModels.isLoading}
          runningError={running.error}
          runningErrorServer={running.errorServer}
          localError={local.error}
          localErrorServer={local.errorServer}
          onRetryLocal={() => void refreshModels()}
          onlineError={onlineModels.error}
          onlineErrorDetail={onlineModels.errorDetail}
          onRetryOnline={() => void onlineModels.refreshModels()}
          unloadingModels={running.unloadingModels}
        />
      );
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
            activeView={current === 'modelDetail' ? 'onlineModels' : current}
            selectedServer={selectedServerId}
            localModels={local.localModels}
            modelsUnknown={local.errorServer !== null && local.localModels.length === 0}
            servers={servers}
            onSelectServer={(id) => void selectServer(id)}
            onChangeView={changeView}
            onManageServers={() => openSettings('servers')}
            onServerDropdownOpen={runServersHealthCheck}
            isChatLoading={isChatLoading}
            updateAvailable={bannerShown && updateStatus === 'update'}
            updateVersion={updateVersion}
            onUpdate={installUpdate}
            onCancelUpdate={cancelUpdate}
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
            <SettingsSaveNotice />
            <div ref={scrollRoot} data-scroll-root className="hide-scrollbar min-h-0 flex-1 overflow-y-auto">
              <div className={current === 'chat' ? 'h-full' : 'hidden'} data-testid="chat-container">
                <ViewErrorBoundary view="chat">
                <Suspense fallback={current === 'chat' ? <ViewLoading /> : null}>
                  {(firstFrameShown || current === 'chat') && (
                  <ChatPage
                    localModels={local.sortedLocalModels}
                    isActive={current === 'chat'}
                    onLoadingChange={setIsChatLoading}
                    onMessageSent={local.refreshModelUsageTimes}
                    initialModelOverride={initialModelOverride}
                    onClearInitialOverride={() => setInitialModelOverride(null)}
                  />
                  )}
                </Suspense>
                </ViewErrorBoundary>
              </div>
              {onlineList && (
                <div className={current === 'onlineModels' ? undefined : 'hidden'}>
                  <ViewErrorBoundary view="onlineModels">{onlineList}</ViewErrorBoundary>
                </div>
              )}
              {current !== 'chat' && current !== 'onlineModels' && (
                // Keyed by view: a view that failed is drawn afresh when it is opened again.
                <ViewErrorBoundary key={current} view={current}>
                  <Suspense fallback={<ViewLoading />}>{content}</Suspense>
                </ViewErrorBoundary>
              )}
            </div>
          </main>
        </div>
      </div>
    </>
  );
}
