// Pieces shared by the settings pages: a titled section card, a row with a
// switch, and a choice tile, in the look of the servers page.
import { Check } from 'lucide-react';
import type { ReactNode } from 'react';
import { joinClassNames } from '../foundation/ui/classNames';

export function SettingsSection({ title, description, children, testId }: { title: string; description?: string; children: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} className="rounded-xl border border-gray-200 bg-white p-4 dark:border-gray-800 dark:bg-[#1c1c1f]">
      <h2 className="text-sm font-semibold text-gray-900 dark:text-gray-100">{title}</h2>
      {description && <p className="mt-0.5 text-xs text-gray-500 dark:text-gray-400">{description}</p>}
      <div className="mt-3">{children}</div>
    </section>
  );
}

export interface SwitchRowProps {
  label: string;
  description?: string;
  checked: boolean;
  disabled?: boolean;
  onToggle: () => void;
  testId?: string;
}

export function SwitchRow({ label, description, checked, disabled = false, onToggle, testId }: SwitchRowProps) {
  return (
    <div className="flex items-center justify-between gap-4 py-2">
      <div className="min-w-0">
        <p className="text-sm text-gray-900 dark:text-gray-100">{label}</p>
        {description && <p className="mt-0.5 text-xs text-gray-500 dark:text-gray-400">{description}</p>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        data-testid={testId}
        disabled={disabled}
        onClick={onToggle}
        className={joinClassNames(
          'relative inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors focus-visible:ring-2 focus-visible:ring-blue-500/50 focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50',
          checked ? 'bg-blue-600' : 'bg-gray-300 dark:bg-gray-700',
        )}
      >
        <span
          aria-hidden
          className={joinClassNames(
            'inline-block h-5 w-5 rounded-full bg-white shadow transition-transform',
            checked ? 'translate-x-[22px]' : 'translate-x-0.5',
          )}
        />
      </button>
    </div>
  );
}

export interface ChoiceProps {
  selected: boolean;
  symbol: ReactNode;
  label: string;
  description: string;
  onSelect: () => void;
  testId?: string;
}

export function Choice({ selected, symbol, label, description, onSelect, testId }: ChoiceProps) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      data-testid={testId}
      onClick={onSelect}
      className={joinClassNames(
        'flex w-full items-center gap-3 rounded-lg border px-3 py-2.5 text-left transition-colors',
        selected
          ? 'border-blue-500 bg-blue-50 dark:border-blue-400 dark:bg-blue-500/10'
          : 'border-gray-200 hover:bg-gray-50 dark:border-gray-700 dark:hover:bg-gray-800',
      )}
    >
      <span aria-hidden className="flex h-8 w-8 shrink-0 items-center justify-center text-lg text-gray-600 dark:text-gray-300">
        {symbol}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-medium text-gray-900 dark:text-gray-100">{label}</span>
        <span className="block text-xs text-gray-500 dark:text-gray-400">{description}</span>
      </span>
      {selected && <Check aria-hidden className="h-4 w-4 shrink-0 text-blue-600 dark:text-blue-400" />}
    </button>
  );
}
