// The capability icons of a model: tools, thinking, vision, embedding. Their
// labels are fixed English texts in every interface language.
import { Brain, Eye, Layers, Wrench, type LucideIcon } from 'lucide-react';
import { memo } from 'react';
import type { ModelCapability } from '../ollama/types';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';

export type BadgeCapability = 'tools' | 'thinking' | 'vision' | 'embedding';

export interface CapabilityBadge {
  icon: LucideIcon;
  label: string;
  /** Text colour classes for the light and the dark theme. */
  color: string;
}

/** In this order they also serve as the installed view's filter chips. */
export const CAPABILITY_BADGES: Record<BadgeCapability, CapabilityBadge> = {
  tools: { icon: Wrench, label: 'Function Calling', color: 'text-purple-500 dark:text-purple-400' },
  thinking: { icon: Brain, label: 'Deep Thinking', color: 'text-pink-500 dark:text-pink-400' },
  vision: { icon: Eye, label: 'Vision', color: 'text-cyan-500 dark:text-cyan-400' },
  embedding: { icon: Layers, label: 'Embedding', color: 'text-emerald-500 dark:text-emerald-400' },
};

export const BADGE_CAPABILITIES = Object.keys(CAPABILITY_BADGES) as BadgeCapability[];

export function isBadgeCapability(value: unknown): value is BadgeCapability {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(CAPABILITY_BADGES, value);
}

export interface CapabilityBadgesProps {
  capabilities?: ModelCapability[] | null;
  size?: number;
  showTooltip?: boolean;
  /** Hints as `data-tip` texts for a surrounding TooltipArea, in place of a Tooltip per icon. */
  delegateTips?: boolean;
  className?: string;
}

/** The model's capability icons in the order of its list; nothing when it has none of the four. */
export const CapabilityBadges = memo(function CapabilityBadges({
  capabilities,
  size = 12,
  showTooltip = true,
  delegateTips = false,
  className = '',
}: CapabilityBadgesProps) {
  const shown = (capabilities ?? []).filter(isBadgeCapability);
  if (shown.length === 0) return null;
  return (
    <span data-testid="capability-badges" className={joinClassNames('inline-flex items-center gap-1', className)}>
      {shown.map((cap, i) => {
        const { icon: Icon, label, color } = CAPABILITY_BADGES[cap];
        const mark = (
          <span
            key={`${cap}:${i}`}
            data-capability={cap}
            data-tip={showTooltip && delegateTips ? label : undefined}
            aria-label={label}
            role="img"
            className={joinClassNames('inline-flex', color)}
          >
            <Icon size={size} aria-hidden />
          </span>
        );
        return showTooltip && !delegateTips ? (
          <Tooltip key={`${cap}:${i}`} content={label} position="top">
            {mark}
          </Tooltip>
        ) : (
          mark
        );
      })}
    </span>
  );
}, sameBadgeProps);

/** Rows that show another model with the same capabilities keep their icons. */
function sameBadgeProps(a: CapabilityBadgesProps, b: CapabilityBadgesProps): boolean {
  const ca = a.capabilities ?? [];
  const cb = b.capabilities ?? [];
  return (
    a.size === b.size &&
    a.showTooltip === b.showTooltip &&
    a.delegateTips === b.delegateTips &&
    a.className === b.className &&
    ca.length === cb.length &&
    ca.every((c, i) => c === cb[i])
  );
}
