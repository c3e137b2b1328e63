// One thinking section of a reply: a running timer while the model thinks,
// then "Thinking completed" with the time taken, closing itself half a
// second later.
import { Brain, ChevronDown, ChevronRight } from 'lucide-react';
import { useTranslation } from '../foundation/i18n';
import { countRender } from './renderTiming';
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';

export interface ThinkingBlockProps {
  content: string;
  isComplete?: boolean;
}

/** "12s" below a minute, "1m 5s" from a minute on. */
export function formatThinkingTime(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export const ThinkingBlock = memo(function ThinkingBlock({ content, isComplete = true }: ThinkingBlockProps) {
  countRender('ThinkingBlock');
  const { t } = useTranslation();
  const started = useRef<number | null>(null);
  if (started.current === null && content !== '') started.current = Date.now();
  const [elapsed, setElapsed] = useState(0);
  const [open, setOpen] = useState(true);
  const body = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const tick = () => {
      if (started.current !== null) setElapsed(Math.floor((Date.now() - started.current) / 1000));
    };
    tick();
    if (isComplete) return;
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [isComplete]);

  useEffect(() => {
    if (!isComplete) return;
    const timer = setTimeout(() => setOpen(false), 500);
    return () => clearTimeout(timer);
  }, [isComplete]);

  useLayoutEffect(() => {
    if (!isComplete && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [content, isComplete]);

  return (
    <div
      data-testid="thinking-block"
      data-complete={isComplete}
      className="my-2 overflow-hidden rounded-xl border border-pink-200/70 bg-pink-50/50 dark:border-pink-500/20 dark:bg-pink-500/5"
    >
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm text-pink-700 dark:text-pink-300"
      >
        <Brain size={15} className={isComplete ? '' : 'animate-pulse'} />
        <span className="font-medium" data-testid="thinking-title">
          {isComplete ? t('chat.thinking.completed') : t('chat.thinking.inProgress')}
          {!isComplete && <span className="ml-0.5 animate-pulse">...</span>}
        </span>
        <span className="text-xs text-pink-500/80 dark:text-pink-400/70" data-testid="thinking-time">
          {formatThinkingTime(elapsed)}
        </span>
        <span className="ml-auto">{open ? <ChevronDown size={15} /> : <ChevronRight size={15} />}</span>
      </button>
      {open && (
        <div
          ref={body}
          className="max-h-64 overflow-y-auto whitespace-pre-wrap break-words border-t border-pink-200/70 px-3 py-2 text-[13px] leading-relaxed text-gray-600 dark:border-pink-500/20 dark:text-gray-400"
        >
          {content}
          {!isComplete && <span className="ml-0.5 inline-block h-3.5 w-1.5 animate-pulse bg-pink-400 align-middle" />}
        </div>
      )}
    </div>
  );
});
