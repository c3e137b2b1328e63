// The application menu in the sidebar's footer. It opens while the pointer
// is over the trigger or the menu and closes 150 ms after it leaves; a click
// (or Enter or Space on the trigger) opens it until a second click, a click
// outside, a choice or Escape closes it.
import { BookOpen, Globe, MessageSquareWarning, Settings } from 'lucide-react';
import { useEffect, useRef, useState, type ComponentType, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { opener } from '../../platform';
import { useTranslation } from '../i18n';
import { DOCUMENTATION_URL, ISSUES_URL, PRODUCT_WEBSITE, X_ACCOUNT_URL } from '../links';

const CLOSE_DELAY_MS = 150;

function XLogo({ size = 14 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden>
      <path d="M17.75 3h3.07l-6.7 7.66L22 21h-6.17l-4.83-6.32L5.47 21H2.4l7.17-8.2L2 3h6.33l4.37 5.77L17.75 3Zm-1.08 16.2h1.7L7.4 4.72H5.58l11.1 14.48Z" />
    </svg>
  );
}

export function AppMenu({ onSettingsClick }: { onSettingsClick: () => void }) {
  const { t } = useTranslation();
  const [open, setOpenState] = useState(false);
  // Opened by a click or a key: stays open when the pointer leaves.
  const pinned = useRef(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const root = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const focusFirst = useRef(false);

  const setOpen = (next: boolean) => {
    clearTimeout(closeTimer.current);
    if (!next) pinned.current = false;
    setOpenState(next);
  };

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  useEffect(() => {
    if (!open) return;
    if (focusFirst.current) {
      focusFirst.current = false;
      menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      setOpen(false);
      trigger.current?.focus();
    };
    const onPointer = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onPointer);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onPointer);
    };
  }, [open]);

  const enter = () => {
    clearTimeout(closeTimer.current);
    setOpenState(true);
  };
  const leave = () => {
    clearTimeout(closeTimer.current);
    if (pinned.current) return;
    closeTimer.current = setTimeout(() => setOpenState(false), CLOSE_DELAY_MS);
  };
  const click = (e: ReactMouseEvent) => {
    if (open && pinned.current) {
      setOpen(false);
      return;
    }
    pinned.current = true;
    // A click from the keyboard (Enter or Space) has no pointer position: move focus into the menu.
    focusFirst.current = e.detail === 0;
    setOpen(true);
    if (open && focusFirst.current) {
      focusFirst.current = false;
      menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    }
  };

  const openLink = async (url: string) => {
    try {
      await opener.openUrl(url);
      setOpen(false);
    } catch (e) {
      console.error('Failed to open URL:', e);
    }
  };

  const links: { label: string; url: string; icon: ComponentType<{ size?: number }> }[] = [
    { label: t('appMenu.feedback'), url: ISSUES_URL, icon: MessageSquareWarning },
    { label: t('appMenu.officialWebsite'), url: PRODUCT_WEBSITE, icon: Globe },
    { label: t('appMenu.documentation'), url: DOCUMENTATION_URL, icon: BookOpen },
    { label: t('appMenu.followOnX'), url: X_ACCOUNT_URL, icon: XLogo },
  ];

  const item =
    'flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm text-gray-700 outline-none hover:bg-gray-100 focus-visible:bg-gray-100 dark:text-gray-200 dark:hover:bg-white/10 dark:focus-visible:bg-white/10';

  // Up and down move between the entries, round the ends.
  const moveFocus = (e: ReactKeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };

  return (
    <div ref={root} className="relative" onMouseEnter={enter} onMouseLeave={leave}>
      <button
        ref={trigger}
        type="button"
        onClick={click}
        aria-haspopup="menu"
        aria-expanded={open}
        className="flex items-center gap-2 rounded-lg px-2 py-1.5 text-sm font-medium text-gray-700 hover:bg-black/5 dark:text-gray-200 dark:hover:bg-white/10"
      >
        <img src="/app-icon.png" alt="" width={18} height={18} className="rounded-full" />
        Kestrix
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          onKeyDown={moveFocus}
          className="absolute bottom-full left-0 z-50 mb-1 min-w-[180px] rounded-lg bg-white py-1 shadow-lg ring-1 ring-black/10 dark:bg-gray-800 dark:ring-white/10"
        >
          {links.map(({ label, url, icon: Icon }) => (
            <button key={url} type="button" role="menuitem" className={item} onClick={() => void openLink(url)}>
              <Icon size={14} />
              {label}
            </button>
          ))}
          <div className="my-1 border-t border-gray-100 dark:border-white/10" />
          <button
            type="button"
            role="menuitem"
            className={item}
            onClick={() => {
              onSettingsClick();
              setOpen(false);
            }}
          >
            <Settings size={14} />
            {t('appMenu.settings')}
          </button>
        </div>
      )}
    </div>
  );
}
