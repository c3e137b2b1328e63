// Images in rendered Markdown. Text from a model or a model library must not
// make the window contact a host: an address in an image can carry data to
// whoever serves it. So only images of the program's own origin are drawn;
// any other shows as a small placeholder with its alt text and address,
// which opens the address in the desktop's browser when clicked. (The page's
// security policy refuses such images as well.)
import { ImageOff } from 'lucide-react';
import type { MouseEvent } from 'react';
import { useTranslation } from '../foundation/i18n';
import { Tooltip } from '../foundation/ui/Tooltip';
import { externalLinkTarget, openExternalLink } from './markdownLinks';

export interface MarkdownImageProps {
  src?: string;
  alt?: string;
  title?: string;
}

/** True when an image address resolves to the page's own origin. */
export function isOwnImage(src: string): boolean {
  try {
    return new URL(src, window.location.href).origin === window.location.origin;
  } catch {
    return false;
  }
}

export function MarkdownImage({ src, alt, title }: MarkdownImageProps) {
  const { t } = useTranslation();
  if (!src) return alt ? <span>{alt}</span> : null;
  if (isOwnImage(src)) {
    return <img src={src} alt={alt ?? ''} title={title} loading="lazy" className="my-2 max-w-full rounded-lg shadow-md" />;
  }
  const target = externalLinkTarget(src, true);
  const open = (e: MouseEvent) => {
    // Inside a link, the image's own address is what opens.
    e.preventDefault();
    e.stopPropagation();
    if (target) void openExternalLink(target);
  };
  return (
    <Tooltip content={target ? t('chat.remoteImage.open') : t('chat.remoteImage.notLoaded')}>
      <button
        type="button"
        onClick={open}
        data-testid="remote-image"
        className="my-1 inline-flex max-w-full items-center gap-2 rounded-lg border border-dashed border-gray-300 bg-gray-50 px-2.5 py-1.5 text-left align-middle text-xs not-italic hover:border-gray-400 hover:bg-gray-100 dark:border-gray-600 dark:bg-gray-800/60 dark:hover:border-gray-500 dark:hover:bg-gray-800"
      >
        <ImageOff size={16} className="shrink-0 text-gray-400 dark:text-gray-500" aria-hidden />
        <span className="flex min-w-0 flex-col">
          <span className="truncate font-medium text-gray-700 dark:text-gray-200">{alt?.trim() || t('chat.remoteImage.image')}</span>
          <span className="truncate font-mono text-[11px] text-gray-500 dark:text-gray-400" data-testid="remote-image-address">
            {src}
          </span>
        </span>
      </button>
    </Tooltip>
  );
}
