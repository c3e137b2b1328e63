// Tells the user that a settings change was not saved, and why; it goes when
// a later change is saved, or when the user dismisses it.
import { AlertCircle, X } from 'lucide-react';
import { useState, useSyncExternalStore } from 'react';
import { useTranslation } from '../i18n';
import { getSaveProblem, subscribeSaveProblem } from './ConfigService';

export function SettingsSaveNotice() {
  const { t } = useTranslation();
  const problem = useSyncExternalStore(subscribeSaveProblem, getSaveProblem);
  const [dismissed, setDismissed] = useState<string | null>(null);
  if (!problem || problem === dismissed) return null;
  return (
    <div className="px-4 pt-3">
      <div
        role="alert"
        data-testid="settings-save-notice"
        className="flex items-start gap-2 rounded-lg border border-red-300 bg-red-50 px-3 py-2 text-sm text-red-900 dark:border-red-800/60 dark:bg-red-950/40 dark:text-red-200"
      >
        <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
        <p className="min-w-0 flex-1 break-words">{t('settings.saveFailed', { reason: problem })}</p>
        <button
          type="button"
          className="rounded p-0.5 hover:bg-red-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-red-500 dark:hover:bg-red-900/50"
          aria-label={t('common.fileNotice.dismiss')}
          onClick={() => setDismissed(problem)}
        >
          <X className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
