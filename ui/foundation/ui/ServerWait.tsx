// How long a request has been waiting for its server: a model evaluating a
// long prompt or a pull verifying a large download may be silent for
// minutes, and the connection is kept for as long as it lives. The line
// appears after a few quiet seconds and counts on once a second.
import { useEffect, useState } from 'react';
import { useTranslation } from '../i18n';
import { joinClassNames } from './classNames';

/** Quiet time before the wait is shown: an ordinary answer comes sooner. */
export const SERVER_WAIT_SHOWN_AFTER_MS = 5_000;

/** "2:15" for 135 s; "1:02:03" past an hour. */
export function formatWait(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const seconds = String(total % 60).padStart(2, '0');
  const minutes = Math.floor(total / 60);
  if (minutes < 60) return `${minutes}:${seconds}`;
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${seconds}`;
}

/** The time of each reply whose wait began, by key, so a view mounted again counts on from the start. */
const waitStarts = new Map<string, number>();
const WAIT_STARTS_KEPT = 200;

/** When the wait keyed `key` began: the first time it is asked for. */
export function waitStartOf(key: string): number {
  let start = waitStarts.get(key);
  if (start === undefined) {
    start = Date.now();
    waitStarts.set(key, start);
    // Old entries go first: only a few waits are live at a time.
    if (waitStarts.size > WAIT_STARTS_KEPT) waitStarts.delete(waitStarts.keys().next().value as string);
  }
  return start;
}

export interface ServerWaitProps {
  /** Milliseconds since the epoch when the wait began; nothing is shown without it. */
  since?: number;
  className?: string;
}

export function ServerWait({ since, className }: ServerWaitProps) {
  const { t } = useTranslation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (since === undefined) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [since]);
  if (since === undefined) return null;
  const waited = now - since;
  if (waited < SERVER_WAIT_SHOWN_AFTER_MS) return null;
  return (
    <p
      data-testid="server-wait"
      className={joinClassNames('text-xs tabular-nums text-gray-500 dark:text-gray-400', className)}
    >
      {t('common.waitingForServer', { time: formatWait(waited) })}
    </p>
  );
}
