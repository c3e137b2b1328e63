// A card at the bottom of the sidebar announcing a new version.
import { ArrowUpCircle, ExternalLink, Loader2, X } from 'lucide-react';
import { useState } from 'react';
import { opener } from '../../platform';
import { useTranslation } from '../i18n';
import { CHANGELOG_URL } from '../links';

export interface UpdateBannerProps {
  version: string;
  onUpdate: () => Promise<void>;
  onDismiss: () => void;
}

export function UpdateBanner({ version, onUpdate, onDismiss }: UpdateBannerProps) {
  const { t } = useTranslation();
  const [updating, setUpdating] = useState(false);

  const update = async () => {
    setUpdating(true);
    try {
      await onUpdate();
      // On success the program installs and restarts; the banner stays busy.
    } catch (e) {
      console.error('Update failed:', e);
      setUpdating(false);
    }
  };

  const openChangelog = async () => {
    try {
      await opener.openUrl(CHANGELOG_URL);
    } catch (e) {
      console.error('Failed to open changelog:', e);
    }
  };

  return (
    <div className="mx-3 mb-3 rounded-xl bg-blue-50 p-3 text-sm ring-1 ring-blue-100 dark:bg-blue-500/10 dark:ring-blue-500/20">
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
      <button
        type="button"
        onClick={() => void openChangelog()}
        className="mb-2 flex items-center gap-1 text-xs text-blue-700 hover:underline dark:text-blue-300"
      >
        {t('update.whatsNew')}
        <ExternalLink size={12} />
      </button>
      <button
        type="button"
        disabled={updating}
        onClick={() => void update()}
        className="flex w-full items-center justify-center gap-2 rounded-lg bg-blue-600 px-3 py-1.5 font-medium text-white hover:bg-blue-700 disabled:opacity-70"
      >
        {updating && <Loader2 size={14} className="animate-spin" />}
        {updating ? t('update.updating') : t('update.updateNow')}
      </button>
    </div>
  );
}
