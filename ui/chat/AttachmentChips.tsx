// The chips of attachments, in the composer and in sent messages: a card per
// text file and a row of image thumbnails.
import { File, FileCode, FileJson, FileText, X } from 'lucide-react';
import { memo, type KeyboardEvent } from 'react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { Tooltip } from '../foundation/ui/Tooltip';
import { getFileIconName } from '../models/modelPredicates';
import { formatFileSize } from './attachments';

const FILE_ICONS = { FileJson, FileCode, FileText, File };

export interface FileCardProps {
  fileName: string;
  fileSize: number;
  fileType: string;
  onRemove?: () => void;
  onView?: () => void;
}

export const FileCard = memo(function FileCard({ fileName, fileSize, fileType, onRemove, onView }: FileCardProps) {
  const { t } = useTranslation();
  const Icon = FILE_ICONS[getFileIconName(fileType)];
  const onKeyDown = (e: KeyboardEvent) => {
    if (onView && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      onView();
    }
  };
  const card = (
    <div
      data-testid="file-card"
      role={onView ? 'button' : undefined}
      tabIndex={onView ? 0 : undefined}
      onClick={onView}
      onKeyDown={onKeyDown}
      className={joinClassNames(
        'group relative flex items-center gap-2 rounded-lg border border-gray-200 bg-white px-3 py-2 text-left dark:border-gray-700 dark:bg-gray-800',
        onView && 'cursor-pointer hover:border-blue-400 focus:outline-none focus-visible:ring-2 focus-visible:ring-blue-500',
      )}
    >
      <Icon size={20} className="shrink-0 text-blue-500 dark:text-blue-400" aria-hidden />
      <div className="min-w-0">
        <div className="max-w-[150px] truncate text-sm font-medium text-gray-800 dark:text-gray-100" title={fileName}>
          {fileName}
        </div>
        <div className="text-xs text-gray-500 dark:text-gray-400">{formatFileSize(fileSize)}</div>
      </div>
      {onRemove && (
        <Tooltip content={t('chat.composer.fileCard.removeFile')}>
          <button
            type="button"
            aria-label={t('chat.composer.fileCard.removeFile')}
            onClick={(e) => {
              e.stopPropagation();
              onRemove();
            }}
            className="absolute -right-1.5 -top-1.5 hidden h-5 w-5 items-center justify-center rounded-full bg-gray-700 text-white group-hover:flex group-focus-within:flex dark:bg-gray-500"
          >
            <X size={12} />
          </button>
        </Tooltip>
      )}
    </div>
  );
  return onView ? <Tooltip content={t('chat.composer.fileCard.viewFile')}>{card}</Tooltip> : card;
});

export interface ImageThumbnailsProps {
  images: string[];
  onRemove?: (index: number) => void;
  editable?: boolean;
}

export const ImageThumbnails = memo(function ImageThumbnails({ images, onRemove, editable = false }: ImageThumbnailsProps) {
  const { t } = useTranslation();
  if (images.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-2">
      {images.map((data, i) => (
        <div key={i} className="group relative">
          <img
            src={`data:image/jpeg;base64,${data}`}
            alt={`Image ${i + 1}`}
            className="h-14 w-14 rounded-lg border border-gray-200 object-cover dark:border-gray-700"
          />
          {editable && onRemove && (
            <Tooltip content={t('chat.composer.imageThumbnail.removeImage')}>
              <button
                type="button"
                aria-label={t('chat.composer.imageThumbnail.removeImage')}
                onClick={() => onRemove(i)}
                className="absolute -right-1.5 -top-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-gray-700 text-white dark:bg-gray-500"
              >
                <X size={12} />
              </button>
            </Tooltip>
          )}
        </div>
      ))}
    </div>
  );
});
