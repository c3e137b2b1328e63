// The about page: the program's icon, name and version, an update check by
// hand (an update found raises the sidebar's banner too, where it is
// installed; a copy that cannot replace itself is offered the download
// address here as well), why the latest install failed, and links to the web
// site, support and the issue page.
import { AlertCircle, Check, Download, Globe, Loader2, Mail, MessageSquare, ShieldAlert, Square, X, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useConfig } from '../foundation/config/ConfigProvider';
import { FALLBACK_APP_VERSION } from '../foundation/config/types';
import { useTranslation } from '../foundation/i18n';
import { ISSUES_URL, PRODUCT_WEBSITE } from '../foundation/links';
import { updateReasonText } from '../foundation/updateReason';
import { useUpdateStatus } from '../foundation/updateStatus';
import { opener } from '../platform';
import { errorText } from '../platform/errorText';
import { cancelPendingUpdate, checkForUpdatesManually, updaterInfo } from './updates';

export type UpdateCheckStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'error';

export const SUPPORT_EMAIL = 'support@kestrix.app';
const PRODUCT_NAME = 'Kestrix';
/** How long "up to date" and errors stay before the check button comes back. */
const STATUS_RESET_MS = 5000;


/** The program's icon; the green dot says the build can keep itself up to date, so it shows only then. */
function AppIcon({ canUpdate }: { canUpdate: boolean }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className="relative h-16 w-16 shrink-0">
      {failed ? (
        <div data-testid="app-icon-fallback" className="flex h-16 w-16 items-center justify-center rounded-2xl bg-gradient-to-br from-blue-500 to-blue-700 text-2xl font-bold text-white">
          {PRODUCT_NAME.charAt(0)}
        </div>
      ) : (
        <img src="/app-icon.png" alt="" width={64} height={64} className="h-16 w-16 rounded-2xl" onError={() => setFailed(true)} />
      )}
      {canUpdate && (
        <span data-testid="app-icon-ok" aria-hidden className="absolute right-0 bottom-0 h-3 w-3 rounded-full bg-green-500 ring-2 ring-white dark:ring-[#1c1c1f]" />
      )}
    </div>
  );
}

export function AboutSettings() {
  const { t } = useTranslation();
  const { config } = useConfig();
  const [status, setStatus] = useState<UpdateCheckStatus>('idle');
  const [version, setVersion] = useState('');
  const [message, setMessage] = useState('');
  // Whether the build carries an update signing key, as the program's own
  // updater answers; unknown until it has.
  const [hasKey, setHasKey] = useState<boolean | null>(null);
  const { offer, installError, installing } = useUpdateStatus();
  const download = status === 'available' && offer && offer.version === version && !offer.selfInstall ? offer.downloadUrl : null;

  useEffect(() => {
    let live = true;
    updaterInfo().then(
      (info) => live && setHasKey(info.hasKey),
      (e) => console.error('Failed to read the updater settings:', e),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (status !== 'upToDate' && status !== 'error') return;
    const timer = setTimeout(() => setStatus('idle'), STATUS_RESET_MS);
    return () => clearTimeout(timer);
  }, [status, message]);

  const check = async () => {
    setStatus('checking');
    setMessage('');
    try {
      const update = await checkForUpdatesManually();
      if (update) {
        setVersion(update.version);
        setStatus('available');
      } else {
        setStatus('upToDate');
      }
    } catch (e) {
      console.error('Failed to check for updates:', e);
      setMessage(`${t('about.errors.failedToCheck')}: ${updateReasonText(t, errorText(e))}`);
      setStatus('error');
    }
  };

  const open = async (url: string) => {
    try {
      await opener.openUrl(url);
    } catch (e) {
      console.error('Failed to open link:', e);
      setMessage(t('about.errors.failedToOpenLink'));
      setStatus('error');
    }
  };

  let statusLine;
  switch (status) {
    case 'checking':
      statusLine = (
        <span className="flex items-center gap-1.5 text-gray-500 dark:text-gray-400">
          <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin" />
          {t('about.checking')}
        </span>
      );
      break;
    case 'available':
      statusLine = download ? (
        <span className="flex flex-wrap items-center gap-x-2 gap-y-1 text-blue-600 dark:text-blue-400">
          <span className="flex items-center gap-1.5">
            <Check aria-hidden className="h-3.5 w-3.5 shrink-0" />
            {t('about.downloadAvailable', { version })}
          </span>
          <button
            type="button"
            data-testid="about-update-download"
            onClick={() => void open(download)}
            className="flex items-center gap-1 rounded-md bg-blue-600 px-2 py-0.5 font-medium text-white hover:bg-blue-700"
          >
            <Download aria-hidden className="h-3.5 w-3.5" />
            {t('update.download')}
          </button>
        </span>
      ) : (
        <span className="flex items-center gap-1.5 text-blue-600 dark:text-blue-400">
          <Check aria-hidden className="h-3.5 w-3.5" />
          {t('about.updateAvailable', { version })}
        </span>
      );
      break;
    case 'upToDate':
      statusLine = (
        <span className="flex items-center gap-1.5 text-green-600 dark:text-green-400">
          <Check aria-hidden className="h-3.5 w-3.5" />
          {t('about.upToDate')}
        </span>
      );
      break;
    case 'error':
      statusLine = (
        <span role="alert" className="flex items-center gap-1.5 text-red-600 dark:text-red-400">
          <X aria-hidden className="h-3.5 w-3.5" />
          {message || t('about.checkFailed')}
        </span>
      );
      break;
    default:
      statusLine = (
        <button type="button" data-testid="check-for-updates" onClick={() => void check()} className="text-blue-600 hover:underline dark:text-blue-400">
          {t('about.checkForUpdates')}
        </button>
      );
  }

  const links: { key: string; icon: LucideIcon; value: string; url: string }[] = [
    { key: 'website', icon: Globe, value: PRODUCT_WEBSITE.replace(/^https?:\/\//, ''), url: PRODUCT_WEBSITE },
    { key: 'contact', icon: Mail, value: SUPPORT_EMAIL, url: `mailto:${SUPPORT_EMAIL}` },
    { key: 'feedback', icon: MessageSquare, value: t('about.links.reportIssues'), url: ISSUES_URL },
  ];

  return (
    <div data-testid="about-settings" className="space-y-4">
      <section className="flex items-center gap-4 rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-800 dark:bg-[#1c1c1f]">
        <AppIcon canUpdate={hasKey === true} />
        <div className="min-w-0">
          <h2 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{PRODUCT_NAME}</h2>
          <p data-testid="app-version" className="text-xs text-gray-500 dark:text-gray-400">
            {t('about.version')} {config?.appVersion || FALLBACK_APP_VERSION}
          </p>
          <div data-testid="update-status" className="mt-1 text-xs">
            {installing ? (
              // An update started from the sidebar's banner: its download can be ended here too.
              <span className="flex flex-wrap items-center gap-x-2 gap-y-1 text-gray-500 dark:text-gray-400">
                <span className="flex items-center gap-1.5">
                  <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin" />
                  {t('update.updating')}
                </span>
                <button
                  type="button"
                  data-testid="about-update-cancel"
                  onClick={() => void cancelPendingUpdate()}
                  className="flex items-center gap-1 rounded-md px-2 py-0.5 font-medium text-blue-600 ring-1 ring-blue-200 hover:bg-blue-50 dark:text-blue-400 dark:ring-blue-500/30 dark:hover:bg-blue-500/10"
                >
                  <Square aria-hidden className="h-3 w-3" />
                  {t('update.cancel')}
                </button>
              </span>
            ) : (
              statusLine
            )}
          </div>
          {installError && (
            <p role="alert" data-testid="about-install-error" className="mt-1 flex items-start gap-1.5 text-xs break-words text-red-600 dark:text-red-400">
              <AlertCircle aria-hidden className="mt-px h-3.5 w-3.5 shrink-0" />
              <span className="min-w-0">{t('update.failed', { reason: updateReasonText(t, installError) })}</span>
            </p>
          )}
          {hasKey === false && (
            <p data-testid="cannot-self-update" className="mt-1 flex items-center gap-1.5 text-xs text-amber-700 dark:text-amber-400">
              <ShieldAlert aria-hidden className="h-3.5 w-3.5 shrink-0" />
              {t('about.cannotSelfUpdate')}
            </p>
          )}
        </div>
      </section>
      <section className="rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-800 dark:bg-[#1c1c1f]">
        <h2 className="text-sm font-semibold text-gray-900 dark:text-gray-100">{t('about.title')}</h2>
        <p className="mt-1 text-xs text-gray-500 dark:text-gray-400">{t('about.description')}</p>
      </section>
      <section className="rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-800 dark:bg-[#1c1c1f]">
        <h2 className="mb-2 text-sm font-semibold text-gray-900 dark:text-gray-100">{t('about.links.title')}</h2>
        <div className="space-y-1">
          {links.map(({ key, icon: Icon, value, url }) => (
            <button
              key={key}
              type="button"
              onClick={() => void open(url)}
              className="flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left text-sm hover:bg-gray-50 dark:hover:bg-gray-800"
            >
              <Icon aria-hidden className="h-4 w-4 shrink-0 text-gray-500 dark:text-gray-400" />
              <span className="w-24 shrink-0 text-gray-700 dark:text-gray-300">{t(`about.links.${key}`)}</span>
              <span className="truncate text-blue-600 dark:text-blue-400">{value}</span>
            </button>
          ))}
        </div>
      </section>
      <p className="text-center text-xs text-gray-400 dark:text-gray-500">{t('about.copyright')}</p>
    </div>
  );
}
