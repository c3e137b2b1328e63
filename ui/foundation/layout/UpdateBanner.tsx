// A card at the bottom of the sidebar announcing a new version: "Update Now"
// where the program replaces itself, else the release's download address.
// A failed install shows its reason until the next attempt.
import { AlertCircle, ArrowUpCircle, Download, ExternalLink, Loader2, Square, X } from 'lucide-react';
import { useState } from 'react';
import { opener } from '../../platform';
import { useTranslation } from '../i18n';
import { CHANGELOG_URL } from '../links';
import { updateReasonText } from '../updateReason';
import { useUpdateStatus } from '../updateStatus';

export interface UpdateBannerProps {
  version: string;
  onUpdate: () => Promise<void>;
  /** Ends the running download; the button shows while an update runs. */
  onCancel?: () => void;
  onDismiss: () => void;
}

export function UpdateBanner({ version, onUpdate, onCancel, onDismiss }: UpdateBannerProps) {
  const { t } = useTranslation();
  const [starting, setStarting] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const { offer, installError, installing } = useUpdateStatus();
  // Started here or from elsewhere: the install's own state says.
  const updating = starting || installing;
  const download = offer && offer.version === version && !offer.selfInstall ? offer.downloadUrl : null;

  const update = async () => {
    setStarting(true);
    try {
      await onUpdate();
      // On success the program installs and restarts; the banner stays busy.
    } catch (e) {
      console.error('Update failed:', e);
      setStarting(false);
    }
  };

  const open = async (url: string) => {
    setOpenError(null);
    try {
      await opener.openUrl(url);
    } catch (e) {
      console.error('Failed to open link:', e);
      if (url !== CHANGELOG_URL) setOpenError(t('about.errors.failedToOpenLink'));
    }
  };

  const problem = openError ?? (!updating && installError ? t('update.failed', { reason: updateReasonText(t, installError) }) : null);

  return (
    <div data-testid="update-banner" className="mx-3 mb-3 rounded-xl bg-blue-50 p-3 text-sm ring-1 ring-blue-100 dark:bg-blue-500/10 dark:ring-blue-500/20">
      <div className="mb-2 flex items-center gap-2">
        <ArrowUpCircle size={16} className="shrink-0 text-blue-600 dark:text-blue-400" />
        <span className="flex-1 font-medium text-blue-900 dark:text-blue-100">{t('update.available', { version })}</span>
        <button
          type="button"
          aria-label={t('common.close')}
          onClick={onDismiss}
          className="rounded p-0.5 text-blue-400 hover:bg-blue-100 hover:text-blue-700 dark:hover:bg-blue-500/20"
        >
          <X size={14} />
        </button>
      </div>
      {download && <p className="mb-2 text-xs text-blue-900/80 dark:text-blue-100/80">{t('update.downloadHint')}</p>}
      <button
        type="button"
        onClick={() => void open(CHANGELOG_URL)}
        className="mb-2 flex items-center gap-1 text-xs text-blue-700 hover:underline dark:text-blue-300"
      >
        {t('update.whatsNew')}
        <ExternalLink size={12} />
      </button>
      {problem && (
        <p role="alert" data-testid="update-error" className="mb-2 flex items-start gap-1.5 text-xs break-words text-red-700 dark:text-red-300">
          <AlertCircle size={14} className="mt-px shrink-0" />
          {/* A long reason is cut to four lines here; the about page shows it whole. */}
          <span className="line-clamp-4 min-w-0" title={problem}>
            {problem}
          </span>
        </p>
      )}
      {download ? (
        <button
          type="button"
          data-testid="update-download"
          onClick={() => void open(download)}
          className="flex w-full items-center justify-center gap-2 rounded-lg bg-blue-600 px-3 py-1.5 font-medium text-white hover:bg-blue-700"
        >
          <Download size={14} />
          {t('update.download')}
        </button>
      ) : (
        // The sidebar is narrow: Cancel goes under the busy button, not beside it.
        <div className="flex flex-col gap-2">
          <button
            type="button"
            data-testid="update-now"
            disabled={updating}
            onClick={() => void update()}
            className="flex w-full items-center justify-center gap-2 rounded-lg bg-blue-600 px-3 py-1.5 font-medium text-white hover:bg-blue-700 disabled:opacity-70"
          >
            {updating && <Loader2 size={14} className="shrink-0 animate-spin" />}
            <span className="truncate">{updating ? t('update.updating') : t('update.updateNow')}</span>
          </button>
          {updating && onCancel && (
            <button
              type="button"
              data-testid="update-cancel"
              onClick={onCancel}
              className="flex w-full items-center justify-center gap-1.5 rounded-lg bg-white px-3 py-1.5 text-xs font-medium text-blue-700 ring-1 ring-blue-200 hover:bg-blue-100 dark:bg-transparent dark:text-blue-300 dark:ring-blue-500/30 dark:hover:bg-blue-500/20"
            >
              <Square size={12} aria-hidden />
              {t('update.cancel')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
