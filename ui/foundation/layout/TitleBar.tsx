// The custom title bar of undecorated windows: a drag strip (a drag moves
// the window, a double click maximises or restores, as on every desktop) and
// the minimize, maximize/restore and close buttons.
import { useEffect, useState } from 'react';
import { getCurrentWindow, type UnlistenFn } from '../../platform';
import { useTranslation } from '../i18n';
import { joinClassNames } from '../ui/classNames';

function MaximizeIcon({ maximized }: { maximized: boolean }) {
  return maximized ? (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden>
      <rect x="0.5" y="2.5" width="7" height="7" />
      <path d="M2.5 2.5V0.5h7v7h-2" />
    </svg>
  ) : (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" aria-hidden>
      <rect x="0.5" y="0.5" width="9" height="9" />
    </svg>
  );
}

export function TitleBar({ isLinux = false }: { isLinux?: boolean }) {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    const win = getCurrentWindow();
    let unlisten: UnlistenFn | undefined;
    let gone = false;
    const refresh = () =>
      win.isMaximized().then(
        (m) => !gone && setMaximized(m),
        (e) => console.error('Failed to check maximized state:', e),
      );
    void refresh();
    win.onResized(() => void refresh()).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      (e) => console.error('Failed to setup resize listener:', e),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const run = (action: () => Promise<void>, failure: string) => async () => {
    try {
      await action();
    } catch (e) {
      console.error(failure, e);
    }
  };
  const win = getCurrentWindow();
  const button = 'flex h-8 w-11 items-center justify-center text-gray-500 transition-colors dark:text-gray-400';

  return (
    <div
      className={joinClassNames(
        'flex h-8 shrink-0 items-stretch bg-[#F6F6F6] select-none dark:bg-[#1c1c1f]',
        isLinux && 'rounded-tr-[12px]',
      )}
    >
      {/* The page guards toggle maximise on a double click of any drag strip. */}
      <div data-drag-region data-testid="title-drag-strip" className="flex-1" />
      <button
        type="button"
        title={t('appMenu.window.minimize')}
        aria-label={t('appMenu.window.minimizeLabel')}
        className={joinClassNames(button, 'hover:bg-black/5 dark:hover:bg-white/10')}
        onClick={run(win.minimize, 'Failed to minimize window:')}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" aria-hidden>
          <path d="M0 5.5h10" />
        </svg>
      </button>
      <button
        type="button"
        title={t(maximized ? 'appMenu.window.restore' : 'appMenu.window.maximize')}
        aria-label={t(maximized ? 'appMenu.window.restoreLabel' : 'appMenu.window.maximizeLabel')}
        className={joinClassNames(button, 'hover:bg-black/5 dark:hover:bg-white/10')}
        onClick={run(win.toggleMaximize, 'Failed to toggle maximize:')}
      >
        <MaximizeIcon maximized={maximized} />
      </button>
      <button
        type="button"
        title={t('appMenu.window.close')}
        aria-label={t('appMenu.window.closeLabel')}
        className={joinClassNames(button, 'hover:bg-red-500 hover:text-white', isLinux && 'rounded-tr-[12px]')}
        onClick={run(win.close, 'Failed to close window:')}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" aria-hidden>
          <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" />
        </svg>
      </button>
    </div>
  );
}
