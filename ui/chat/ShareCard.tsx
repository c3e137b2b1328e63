// A stylised card of the last reply's throughput, and the overlay that
// shows it. The card's labels are the same in every interface language.
import { Cpu, Gauge, Globe, Timer, Turtle, Zap, type LucideIcon } from 'lucide-react';
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { PRODUCT_WEBSITE } from '../foundation/links';
import { joinClassNames } from '../foundation/ui/classNames';
import type { TokenStats } from '../ollama/types';

type Stats = Partial<TokenStats> | null | undefined;

/** Nanoseconds as "250ms" below one second, else seconds with one decimal ("1.2s"). */
export function formatLatency(nanoseconds: number): string {
  const ms = nanoseconds / 1e6;
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export interface SpeedTier {
  text: 'INSANE' | 'RAPID' | 'NORMAL' | 'SLOW';
  icon: LucideIcon;
  className: string;
}

export function speedTier(speed: number): SpeedTier {
  if (speed > 150) return { text: 'INSANE', icon: Zap, className: 'border-red-500/50 bg-red-500/15 text-red-400 animate-pulse' };
  if (speed > 75) return { text: 'RAPID', icon: Zap, className: 'border-cyan-500/50 bg-cyan-500/15 text-cyan-300' };
  if (speed > 30) return { text: 'NORMAL', icon: Gauge, className: 'border-yellow-500/50 bg-yellow-500/15 text-yellow-300' };
  return { text: 'SLOW', icon: Turtle, className: 'border-slate-500/50 bg-slate-500/15 text-slate-300' };
}

export function shareFigures(tokenStats: Stats) {
  const speed = Math.max(0, tokenStats?.instantTokensPerSecond || tokenStats?.tokensPerSecond || 0);
  const tokens = Math.max(0, tokenStats?.totalTokens ?? 0);
  const latency = formatLatency(tokenStats?.totalDuration ?? 0);
  return { speed, tokens, latency };
}

// The unit of a latency ("ms", "s") is drawn smaller than its number.
function Latency({ text }: { text: string }) {
  const m = /^(.*?)([a-z]+)$/.exec(text);
  if (!m) return <>{text}</>;
  return (
    <>
      {m[1]}
      <span className="ml-0.5 text-sm text-slate-400">{m[2]}</span>
    </>
  );
}

export interface ShareCardProps {
  tokenStats: Stats;
  modelName: string;
  className?: string;
}

const WATERMARK = PRODUCT_WEBSITE.replace(/^https?:\/\//, '').toUpperCase();

export function ShareCard({ tokenStats, modelName, className = '' }: ShareCardProps) {
  const { speed, tokens, latency } = shareFigures(tokenStats);
  const tier = speedTier(speed);
  const TierIcon = tier.icon;
  const [name, tag] = modelName.split(':');
  return (
    <div
      data-testid="share-card"
      className={joinClassNames('w-full max-w-[24rem] rounded-2xl bg-gradient-to-br from-cyan-400 via-fuchsia-500 to-blue-600 p-[2px] shadow-2xl', className)}
    >
      <div
        className="relative overflow-hidden rounded-[14px] bg-slate-950 p-6 text-white"
        style={{
          backgroundImage:
            'linear-gradient(rgb(255 255 255 / 0.04) 1px, transparent 1px), linear-gradient(90deg, rgb(255 255 255 / 0.04) 1px, transparent 1px)',
          backgroundSize: '32px 32px',
        }}
      >
        <div className="flex items-center justify-between">
          <span className="text-xs font-semibold tracking-[0.25em] text-slate-400">THROUGHPUT</span>
          <span data-testid="speed-tier" className={joinClassNames('flex items-center gap-1 rounded-full border px-2.5 py-0.5 text-[11px] font-bold tracking-wider', tier.className)}>
            <TierIcon aria-hidden className="h-3 w-3" />
            {tier.text}
          </span>
        </div>
        <div className="mt-5">
          <p data-testid="share-model-name" className="font-mono text-2xl font-bold break-all">
            {name}
          </p>
          {tag !== undefined && (
            <p data-testid="share-model-tag" className="mt-0.5 font-mono text-xs tracking-widest text-fuchsia-300">
              {tag.toUpperCase()} PARAMS
            </p>
          )}
        </div>
        <div className="mt-6">
          <p data-testid="share-speed" className="bg-gradient-to-r from-cyan-300 to-fuchsia-400 bg-clip-text font-mono text-6xl font-black text-transparent tabular-nums">
            {speed.toFixed(1)}
          </p>
          <p className="mt-1 text-xs font-semibold tracking-[0.3em] text-slate-400">TOKENS/SEC</p>
        </div>
        <div className="mt-6 grid grid-cols-2 gap-3">
          <div className="rounded-xl border border-white/10 bg-white/5 p-3">
            <p className="flex items-center gap-1.5 text-[11px] tracking-wider text-slate-400">
              <Cpu aria-hidden className="h-3.5 w-3.5" />
              Tokens
            </p>
            <p data-testid="share-tokens" className="mt-1 font-mono text-xl font-bold tabular-nums">
              {tokens.toLocaleString()}
            </p>
          </div>
          <div className="rounded-xl border border-white/10 bg-white/5 p-3">
            <p className="flex items-center gap-1.5 text-[11px] tracking-wider text-slate-400">
              <Timer aria-hidden className="h-3.5 w-3.5" />
              Latency
            </p>
            <p data-testid="share-latency" className="mt-1 font-mono text-xl font-bold tabular-nums">
              <Latency text={latency} />
            </p>
          </div>
        </div>
        <div className="mt-6 flex items-center justify-center gap-1.5 text-[10px] tracking-[0.3em] text-slate-500">
          <Globe aria-hidden className="h-3 w-3" />
          {WATERMARK}
        </div>
      </div>
    </div>
  );
}

export interface ShareModalProps {
  isOpen: boolean;
  onClose: () => void;
  tokenStats: Stats;
  modelName: string;
}

export function ShareModal({ isOpen, onClose, tokenStats, modelName }: ShareModalProps) {
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [isOpen, onClose]);

  if (!isOpen) return null;
  return createPortal(
    <div data-testid="share-modal" role="dialog" aria-modal="true" className="share-modal-portal flex items-center justify-center">
      <div data-testid="share-overlay" className="share-modal-overlay absolute inset-0 bg-black/70" onClick={onClose} />
      <div className="share-modal-content relative flex w-full justify-center px-4">
        <ShareCard tokenStats={tokenStats} modelName={modelName} />
      </div>
    </div>,
    document.body,
  );
}
