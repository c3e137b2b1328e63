// The error state of the catalogue's views: what went wrong, the underlying
// reason in the relay's or the site's own words, and a Retry.
import { AlertTriangle, RotateCw } from 'lucide-react';
import { useTranslation } from '../foundation/i18n';

/** A failed load: what went wrong, the underlying reason, and a way to try again. */
export function CatalogueError({
  title,
  text,
  detail,
  onRetry,
  testId,
}: {
  title: string;
  text: string;
  detail?: string | null;
  onRetry?: () => void;
  testId: string;
}) {
  const { t } = useTranslation();
  return (
    <div data-testid={testId} role="alert" className="flex flex-col items-center justify-center py-16 text-center">
      <AlertTriangle aria-hidden className="mb-3 h-10 w-10 text-amber-500" />
      <p className="text-base font-medium text-gray-900 dark:text-gray-100">{title}</p>
      <p className="mt-1 max-w-md text-sm text-gray-500 dark:text-gray-400">{text}</p>
      {detail && (
        <p data-testid={`${testId}-detail`} className="mt-2 line-clamp-3 max-w-lg font-mono text-xs break-all text-gray-500 select-text dark:text-gray-400">
          {detail.length > 300 ? `${detail.slice(0, 300)}…` : detail}
        </p>
      )}
      {onRetry && (
        <button
          type="button"
          data-testid={`${testId}-retry`}
          onClick={onRetry}
          className="mt-4 inline-flex items-center gap-1.5 rounded-lg bg-blue-600 px-3.5 py-2 text-sm font-medium text-white hover:bg-blue-700 focus-visible:ring-2 focus-visible:ring-blue-500 focus-visible:ring-offset-2 focus-visible:outline-none dark:focus-visible:ring-offset-gray-900"
        >
          <RotateCw aria-hidden className="h-4 w-4" />
          {t('common.retry')}
        </button>
      )}
    </div>
  );
}
