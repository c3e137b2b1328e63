// Notices about the user's files that the program could not use as they
// were: a damaged or unreadable settings file, or a chat database that is
// not a database. Each says what happened, where the old file is and what
// the program does instead; the user dismisses it.
import { AlertTriangle, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useTranslation } from './foundation/i18n';
import { getFileNotices, onFileNotice, type FileNotice } from './platform/app';

const TEXT_KEYS: Record<FileNotice['kind'], string> = {
  'settings-damaged': 'common.fileNotice.settingsDamaged',
  'settings-unreadable': 'common.fileNotice.settingsUnreadable',
  'settings-directory': 'common.fileNotice.settingsDirectory',
  'database-unreadable': 'common.fileNotice.databaseUnreadable',
};

const same = (a: FileNotice, b: FileNotice) => a.kind === b.kind && a.path === b.path && a.aside === b.aside;

export function FileNotices() {
  const { t } = useTranslation();
  const [notices, setNotices] = useState<FileNotice[]>([]);

  useEffect(() => {
    let active = true;
    let off: (() => void) | undefined;
    const add = (list: FileNotice[]) => {
      if (!active) return;
      setNotices((shown) => [...shown, ...list.filter((n) => TEXT_KEYS[n.kind] && !shown.some((s) => same(s, n)))]);
    };
    onFileNotice((n) => add([n])).then(
      (unlisten) => (active ? (off = unlisten) : unlisten()),
      () => {},
    );
    getFileNotices().then(add, () => {});
    return () => {
      active = false;
      off?.();
    };
  }, []);

  if (notices.length === 0) return null;
  return (
    <div className="flex flex-col gap-2 px-4 pt-3" data-testid="file-notices">
      {notices.map((n) => (
        <div
          key={`${n.kind}:${n.path}`}
          role="alert"
          className="flex items-start gap-2 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 dark:border-amber-700/60 dark:bg-amber-950/40 dark:text-amber-200"
        >
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
          <p className="min-w-0 flex-1 break-words">{t(TEXT_KEYS[n.kind], { path: n.path, aside: n.aside ?? n.path })}</p>
          <button
            type="button"
            className="rounded p-0.5 hover:bg-amber-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-amber-500 dark:hover:bg-amber-900/50"
            aria-label={t('common.fileNotice.dismiss')}
            onClick={() => setNotices((shown) => shown.filter((s) => !same(s, n)))}
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
