// Which desktop the page runs on, from the user-agent text.
import { useState } from 'react';

export type PlatformName = 'macos' | 'windows' | 'linux' | 'unknown';

export function detectPlatform(userAgent: string = navigator.userAgent): PlatformName {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  if (ua.includes('linux')) return 'linux';
  return 'unknown';
}

export interface PlatformInfo {
  platform: PlatformName;
  isMacOS: boolean;
  isWindows: boolean;
  isLinux: boolean;
  /** Windows and Linux windows have no native decorations: the page draws its own title bar. */
  needsCustomTitleBar: boolean;
  isLoading: boolean;
}

/**
 * The platform. The user-agent text is there from the first render, so the
 * first frame already has the custom title bar: the content never jumps down
 * by its height a frame later.
 */
export function usePlatform(): PlatformInfo {
  const [name] = useState(() => detectPlatform());
  return {
    platform: name,
    isMacOS: name === 'macos',
    isWindows: name === 'windows',
    isLinux: name === 'linux',
    needsCustomTitleBar: name === 'windows' || name === 'linux',
    isLoading: false,
  };
}
