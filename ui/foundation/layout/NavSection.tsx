import type { ComponentType, ReactNode } from 'react';
import { joinClassNames } from '../ui/classNames';

export function NavSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="mb-4">
      <div className="mb-1 px-3 text-[11px] font-semibold tracking-wider text-gray-400 uppercase dark:text-gray-500">
        {title}
      </div>
      <div className="flex flex-col gap-0.5">{children}</div>
    </div>
  );
}

export interface NavItemProps {
  icon: ComponentType<{ size?: number; strokeWidth?: number; className?: string }>;
  children: ReactNode;
  active?: boolean;
  onClick?: () => void;
  className?: string;
  /** Shown whenever given, 0 included. */
  badge?: number;
  /** A small pulsing dot, for work in progress. */
  showIndicator?: boolean;
}

export function NavItem({ icon: Icon, children, active = false, onClick, className, badge, showIndicator }: NavItemProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-current={active ? 'page' : undefined}
      className={joinClassNames(
        'flex w-full items-center gap-2.5 rounded-lg px-3 py-1.5 text-left text-sm transition-colors',
        active
          ? 'bg-white font-medium text-gray-900 shadow-sm dark:bg-white/10 dark:text-white'
          : 'text-gray-600 hover:bg-black/5 hover:text-gray-900 dark:text-gray-400 dark:hover:bg-white/5 dark:hover:text-gray-100',
        className,
      )}
    >
      <Icon size={16} strokeWidth={active ? 2.4 : 2} className="shrink-0" />
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {badge !== undefined && (
        <span
          data-testid="nav-badge"
          className={joinClassNames(
            'rounded-full px-1.5 text-[11px] leading-5 tabular-nums',
            active ? 'bg-blue-100 text-blue-700 dark:bg-blue-500/20 dark:text-blue-300' : 'bg-black/5 text-gray-500 dark:bg-white/10 dark:text-gray-400',
          )}
        >
          {badge}
        </span>
      )}
      {showIndicator && <span data-testid="nav-indicator" className="h-2 w-2 animate-pulse rounded-full bg-blue-500" />}
    </button>
  );
}
