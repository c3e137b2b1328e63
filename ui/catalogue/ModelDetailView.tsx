// One library model's page: header, tags, the versions with a pull button
// each, and the read-me as Markdown. A pure view: the record comes from the
// shell's detail hook, pulls go through the shell's pull handler, and the
// pulls panel beside it shows their progress.
import { ArrowLeft, Calendar, Download, Loader2, PackageX } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { MarkdownRenderer } from '../chat/MarkdownRenderer';
import { useTranslation } from '../foundation/i18n';
import { ConfirmDialog } from '../foundation/ui/ConfirmDialog';
import { CatalogueModelIcon } from './CatalogueModelIcon';
import { errorTextKey } from './errors';
import { CatalogueError } from './CatalogueError';
import { DownloadsPanel } from '../models/DownloadsPanel';
import type { OnlineModelDetail } from './types';
import { openUrl } from '../platform/opener';

export interface ModelDetailViewProps {
  model: OnlineModelDetail | null;
  isLoading?: boolean;
  error?: string | null;
  /** The underlying words of the error, shown as its reason. */
  errorDetail?: string | null;
  /** The id the user opened: names the model when its page does not, and is what versions are checked against. */
  modelId?: string | null;
  onGoBack: () => void;
  /** Loads the model again after an error. */
  onRetry?: () => void;
  onInstallVersion: (versionId: string) => Promise<unknown>;
  onPullModel?: (name: string, retryOf?: string) => Promise<boolean>;
  onChat?: (name: string) => void;
}

const card = 'rounded-xl border border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-800';

function Skeleton() {
  return (
    <div data-testid="detail-loading" aria-busy className="animate-pulse space-y-6">
      <div className={`${card} p-6`}>
        <div className="flex items-center gap-4">
          <div className="h-12 w-12 rounded-lg bg-gray-200 dark:bg-gray-700" />
          <div className="h-6 w-48 rounded bg-gray-200 dark:bg-gray-700" />
        </div>
        <div className="mt-4 flex gap-2">
          {[0, 1, 2].map((i) => (
            <div key={i} className="h-5 w-14 rounded-full bg-gray-100 dark:bg-gray-700/60" />
          ))}
        </div>
        {['w-full', 'w-5/6', 'w-2/3'].map((w) => (
          <div key={w} className={`mt-3 h-3 rounded bg-gray-100 dark:bg-gray-700/60 ${w}`} />
        ))}
      </div>
      <div className={`${card} divide-y divide-gray-100 dark:divide-gray-700`}>
        {[0, 1, 2].map((i) => (
          <div key={i} className="flex gap-6 px-5 py-4">
            <div className="h-4 w-40 rounded bg-gray-200 dark:bg-gray-700" />
            <div className="h-4 w-16 rounded bg-gray-100 dark:bg-gray-700/60" />
            <div className="h-4 w-16 rounded bg-gray-100 dark:bg-gray-700/60" />
          </div>
        ))}
      </div>
    </div>
  );
}

/** "ns/model:tag" → "ns/model"; the model a pull name belongs to. */
const modelOfVersion = (versionId: string) => versionId.slice(0, versionId.lastIndexOf(':'));

function Notice({ icon, title, text, testId }: { icon: ReactNode; title: string; text: string; testId: string }) {
  return (
    <div data-testid={testId} role={testId === 'detail-error' ? 'alert' : undefined} className="flex flex-col items-center justify-center py-20 text-center">
      {icon}
      <p className="mt-3 text-base font-medium text-gray-900 dark:text-gray-100">{title}</p>
      <p className="mt-1 max-w-md text-sm text-gray-500 dark:text-gray-400">{text}</p>
    </div>
  );
}

export function ModelDetailView({
  model,
  isLoading = false,
  error = null,
  errorDetail = null,
  modelId = null,
  onGoBack,
  onRetry,
  onInstallVersion,
  onPullModel,
  onChat,
}: ModelDetailViewProps) {
  const { t } = useTranslation();
  const [pulling, setPulling] = useState<Set<string>>(() => new Set());
  const [panelOpen, setPanelOpen] = useState(false);
  // A version whose link pulls another model than this page's, waiting for the user's word.
  const [foreign, setForeign] = useState<string | null>(null);
  const shownName = model?.name || modelId || '';
  const ownModel = (modelId || model?.id || '').toLowerCase();

  const askOrPull = (versionId: string) => {
    if (ownModel !== '' && modelOfVersion(versionId).toLowerCase() !== ownModel) setForeign(versionId);
    else void pull(versionId);
  };

  const pull = async (versionId: string) => {
    setPulling((current) => new Set(current).add(versionId));
    setPanelOpen(true);
    try {
      await onInstallVersion(versionId);
    } catch {
      // The pull machinery and the panel report the failure.
    } finally {
      setPulling((current) => {
        const next = new Set(current);
        next.delete(versionId);
        return next;
      });
    }
  };

  let body: ReactNode;
  if (isLoading) {
    body = <Skeleton />;
  } else if (error) {
    const key = errorTextKey(error);
    body = (
      <CatalogueError
        testId="detail-error"
        title={t('modelDetail.errorLoadingModel')}
        text={key ? t(key, { defaultValue: error }) : error}
        detail={errorDetail}
        onRetry={onRetry}
      />
    );
  } else if (!model) {
    body = (
      <Notice
        testId="detail-not-found"
        icon={<PackageX aria-hidden className="h-10 w-10 text-gray-300 dark:text-gray-600" />}
        title={t('modelDetail.modelNotFound')}
        text={t('modelDetail.modelNotFoundDescription')}
      />
    );
  } else {
    body = (
      <div className="space-y-6">
        <div className={`${card} p-6`}>
          <div className="flex items-center gap-4">
            <CatalogueModelIcon name={shownName} families={[]} size="lg" />
            <div className="min-w-0">
              <h2 data-testid="detail-name" className="truncate text-2xl font-semibold text-gray-900 select-text dark:text-gray-100">
                {shownName}
              </h2>
              <p className="mt-0.5 flex items-center gap-1.5 text-xs text-gray-500 dark:text-gray-400">
                {model.downloads && (
                  <span className="inline-flex items-center gap-1">
                    <Download aria-hidden className="h-3.5 w-3.5" />
                    {model.downloads}
                  </span>
                )}
                {model.downloads && model.lastUpdate && <span aria-hidden>•</span>}
                {model.lastUpdate && (
                  <span className="inline-flex items-center gap-1">
                    <Calendar aria-hidden className="h-3.5 w-3.5" />
                    {model.lastUpdate}
                  </span>
                )}
              </p>
            </div>
          </div>
          {model.description && <p className="mt-4 text-sm leading-6 text-gray-700 select-text dark:text-gray-300">{model.description}</p>}
          {model.tags.length > 0 && (
            <div className="mt-4 flex flex-wrap gap-1.5">
              {model.tags.map((tag) => (
                <span key={tag} className="rounded-md bg-gray-100 px-2 py-0.5 text-xs font-medium text-gray-600 dark:bg-gray-700/70 dark:text-gray-300">
                  {tag}
                </span>
              ))}
            </div>
          )}
        </div>

        <section className={card}>
          <h3 className="border-b border-gray-200 px-5 py-3 text-sm font-semibold text-gray-900 dark:border-gray-700 dark:text-gray-100">
            {t('modelDetail.versions')}
          </h3>
          {model.versions.length === 0 ? (
            <p data-testid="no-versions" className="px-5 py-6 text-sm text-gray-500 dark:text-gray-400">
              {t('modelDetail.noVersionsAvailable')}
            </p>
          ) : (
            <table className="w-full text-sm">
              <thead>
                <tr className="text-left text-xs text-gray-500 dark:text-gray-400">
                  <th className="px-5 py-2 font-medium">{t('modelDetail.version')}</th>
                  <th className="px-3 py-2 font-medium">{t('modelDetail.context')}</th>
                  <th className="px-3 py-2 font-medium">{t('modelDetail.size')}</th>
                  <th className="px-5 py-2 text-right font-medium">{t('modelDetail.action')}</th>
                </tr>
              </thead>
              <tbody className="divide-y divide-gray-100 dark:divide-gray-700/70">
                {model.versions.map((v) => {
                  const busy = pulling.has(v.id);
                  return (
                    <tr key={v.id} data-testid="version-row" data-version={v.id}>
                      {/* The name that will be pulled, whatever the page's own text for the row says. */}
                      <td className="px-5 py-2.5 font-medium text-gray-900 select-text dark:text-gray-100">{v.id}</td>
                      <td className="px-3 py-2.5 text-gray-600 tabular-nums dark:text-gray-300">{v.params}</td>
                      <td className="px-3 py-2.5 text-gray-600 tabular-nums dark:text-gray-300">{v.size}</td>
                      <td className="px-5 py-2 text-right">
                        <button
                          type="button"
                          data-testid="pull-version"
                          disabled={busy}
                          aria-label={t('modelDetail.pullName', { name: v.id })}
                          title={t('modelDetail.pullName', { name: v.id })}
                          onClick={() => askOrPull(v.id)}
                          className="inline-flex items-center gap-1.5 rounded-lg bg-blue-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:bg-blue-400 dark:disabled:bg-blue-800"
                        >
                          {busy ? <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin" /> : <Download aria-hidden className="h-3.5 w-3.5" />}
                          {busy ? t('modelDetail.pulling') : t('modelDetail.pull')}
                        </button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </section>

        {model.readmeRefused && (
          <section data-testid="detail-readme-refused" role="note" className={`${card} p-6`}>
            <h3 className="mb-2 text-sm font-semibold text-gray-900 dark:text-gray-100">{t('modelDetail.description')}</h3>
            <p className="text-sm break-words text-gray-600 dark:text-gray-300">
              {t(`modelDetail.readmeRefused.${model.readmeRefused.reason}`, { amount: model.readmeRefused.amount.toLocaleString() })}
            </p>
            <button
              type="button"
              onClick={() => void openUrl(model.readmeRefused!.url).catch((e) => console.error('Failed to open the library page:', e))}
              className="mt-2 inline-flex max-w-full items-center gap-1 text-sm break-all text-blue-600 hover:underline dark:text-blue-400"
            >
              {t('modelDetail.readmeRefused.open', { url: model.readmeRefused.url })}
            </button>
          </section>
        )}

        {model.longDescription && (
          <section data-testid="detail-readme" className={`${card} p-6`}>
            <h3 className="mb-2 text-sm font-semibold text-gray-900 dark:text-gray-100">{t('modelDetail.description')}</h3>
            <MarkdownRenderer content={model.longDescription} className="text-sm text-gray-700 select-text dark:text-gray-300" />
          </section>
        )}
      </div>
    );
  }

  return (
    <section data-testid="view-modelDetail" className="relative flex h-full min-h-0">
      <div className="hide-scrollbar flex min-w-0 flex-1 flex-col overflow-y-auto">
        <header data-drag-region className="flex h-[60px] shrink-0 items-center px-6">
          <button
            type="button"
            data-testid="detail-back"
            onClick={onGoBack}
            className="inline-flex items-center gap-1.5 rounded-lg px-2 py-1 text-sm font-medium text-gray-600 hover:bg-gray-200/60 hover:text-gray-900 dark:text-gray-300 dark:hover:bg-gray-800 dark:hover:text-gray-100"
          >
            <ArrowLeft aria-hidden className="h-4 w-4" />
            {t('navigation.backToModels')}
          </button>
        </header>
        <div className="flex-1 px-6 pb-6">{body}</div>
      </div>
      {panelOpen && <DownloadsPanel onClose={() => setPanelOpen(false)} onPullModel={onPullModel} onChat={onChat} />}
      <ConfirmDialog
        isOpen={foreign !== null}
        onClose={() => setForeign(null)}
        onConfirm={() => {
          if (foreign) void pull(foreign);
        }}
        title={t('modelDetail.otherModel.title')}
        message={t('modelDetail.otherModel.message', { name: foreign ?? '', model: shownName })}
        confirmText={t('modelDetail.otherModel.confirm', { name: foreign ?? '' })}
        confirmVariant="warning"
      />
    </section>
  );
}

export default ModelDetailView;
