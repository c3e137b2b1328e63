// Keeps one view's failure inside that view: an exception while drawing it
// shows the error and a Retry in its place, and the sidebar and the other
// views keep working. Retry draws the view again from scratch.
import { AlertTriangle, RotateCw } from 'lucide-react';
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import { useTranslation } from '../i18n';

interface ViewErrorBoundaryProps {
  /** Names the view in the log. */
  view: string;
  children: ReactNode;
}

interface ViewErrorBoundaryState {
  error: Error | null;
  /** Bumped by Retry, so the view mounts anew. */
  attempt: number;
}

function ViewFailed({ error, onRetry }: { error: Error; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <div role="alert" data-testid="view-error" className="flex h-full min-h-[320px] items-center justify-center p-6">
      <div className="w-full max-w-md rounded-xl border border-red-200 bg-white p-6 text-center shadow-sm dark:border-red-900/60 dark:bg-gray-900/60">
        <span className="mx-auto mb-3 flex h-10 w-10 items-center justify-center rounded-full bg-red-100 text-red-600 dark:bg-red-900/40 dark:text-red-400">
          <AlertTriangle size={22} aria-hidden />
        </span>
        <h2 className="text-base font-semibold text-gray-900 dark:text-gray-100">{t('common.viewError.title')}</h2>
        <p className="mt-1 text-sm text-gray-600 dark:text-gray-300">{t('common.viewError.description')}</p>
        <pre data-testid="view-error-message" className="mt-3 max-h-32 overflow-auto rounded-lg bg-gray-50 px-3 py-2 text-left font-mono text-xs break-words whitespace-pre-wrap text-red-700 dark:bg-gray-800 dark:text-red-300">
          {error.message || String(error)}
        </pre>
        <button
          type="button"
          data-testid="view-error-retry"
          onClick={onRetry}
          className="mt-4 inline-flex items-center gap-1.5 rounded-lg bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
        >
          <RotateCw size={14} aria-hidden />
          {t('common.retry')}
        </button>
      </div>
    </div>
  );
}

export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, ViewErrorBoundaryState> {
  state: ViewErrorBoundaryState = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<ViewErrorBoundaryState> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`The view "${this.props.view}" failed:`, error, info.componentStack);
  }

  private retry = () => this.setState((s) => ({ error: null, attempt: s.attempt + 1 }));

  render() {
    if (this.state.error) return <ViewFailed error={this.state.error} onRetry={this.retry} />;
    return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
  }
}
