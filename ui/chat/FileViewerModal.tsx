// A read-only view of a text attachment: plain text for prose and logs,
// highlighted code with line numbers for source files. The highlighter (the
// code blocks' own, whose regular expressions run in plain JavaScript as the
// page's security policy requires) loads on first use, in its own chunk.
import { Check, Copy, X } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from '../foundation/i18n';
import { Tooltip } from '../foundation/ui/Tooltip';
import type { CodeLines, CodeToken } from './highlighter';

export interface FileViewerModalProps {
  isOpen: boolean;
  onClose: () => void;
  fileName: string;
  fileType: string;
  fileContent: string;
}

const PLAIN_EXTENSIONS = new Set(['txt', 'md', 'log', 'csv', 'conf', 'ini']);
const LANGUAGES: Record<string, string> = {
  py: 'python', js: 'javascript', ts: 'typescript', tsx: 'tsx', jsx: 'jsx', html: 'html', css: 'css',
  json: 'json', java: 'java', cpp: 'cpp', c: 'c', rs: 'rust', go: 'go', php: 'php', rb: 'ruby',
  swift: 'swift', kt: 'kotlin',
};

const extensionOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

/** True when the file is shown as plain wrapped text rather than highlighted code. */
export function isPlainTextFile(fileName: string, fileType: string): boolean {
  return PLAIN_EXTENSIONS.has(extensionOf(fileName)) || fileType === 'text/plain';
}

function useDarkClass(): boolean {
  const [dark, setDark] = useState(() => document.documentElement.classList.contains('dark'));
  useEffect(() => {
    const observer = new MutationObserver(() => setDark(document.documentElement.classList.contains('dark')));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    return () => observer.disconnect();
  }, []);
  return dark;
}

function tokenStyle(t: CodeToken): CSSProperties {
  const fs = t.fontStyle ?? 0;
  return {
    color: t.color,
    fontStyle: fs > 0 && fs & 1 ? 'italic' : undefined,
    fontWeight: fs > 0 && fs & 2 ? 'bold' : undefined,
  };
}

function HighlightedCode({ code, language, dark }: { code: string; language: string; dark: boolean }) {
  const [lines, setLines] = useState<CodeLines | null>(null);
  useEffect(() => {
    let live = true;
    setLines(null);
    void (async () => {
      try {
        const { highlightFile } = await import('./highlighter');
        const result = await highlightFile(code, language, dark ? 'one-dark-pro' : 'one-light');
        if (live) setLines(result);
      } catch (e) {
        console.error('Failed to highlight file:', e);
      }
    })();
    return () => {
      live = false;
    };
  }, [code, language, dark]);

  const shown: (CodeToken[] | string)[] = lines ?? code.split('\n');
  return (
    <pre
      className="m-0 bg-transparent font-mono"
      style={{ fontSize: 13, lineHeight: 1.5, padding: 20 }}
      data-testid="file-viewer-code"
      data-highlighted={lines ? 'true' : 'false'}
    >
      {shown.map((line, i) => (
        <div key={i} className="flex">
          <span
            className="shrink-0 select-none text-right"
            style={{ minWidth: '3em', paddingRight: '1em', fontSize: 12, color: dark ? '#6b7280' : '#9ca3af' }}
          >
            {i + 1}
          </span>
          <span className="whitespace-pre-wrap break-all">
            {typeof line === 'string'
              ? line || ' '
              : line.length === 0
                ? ' '
                : line.map((tok, j) => (
                    <span key={j} style={tokenStyle(tok)}>
                      {tok.content}
                    </span>
                  ))}
          </span>
        </div>
      ))}
    </pre>
  );
}

export function FileViewerModal({ isOpen, onClose, fileName, fileType, fileContent }: FileViewerModalProps) {
  const { t } = useTranslation();
  const [copied, setCopied] = useState(false);
  const dark = useDarkClass();
  const dialog = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (isOpen) dialog.current?.focus();
  }, [isOpen]);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);

  if (!isOpen) return null;
  const language = LANGUAGES[extensionOf(fileName)];

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(fileContent);
      setCopied(true);
    } catch (e) {
      console.error('Failed to copy file content:', e);
    }
  };

  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm" onClick={onClose}>
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-label={fileName}
        tabIndex={-1}
        data-testid="file-viewer"
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'w') {
            e.preventDefault();
            onClose();
          } else if (e.key === 'Escape') onClose();
        }}
        className="flex max-h-[90vh] w-full max-w-3xl flex-col overflow-hidden rounded-xl bg-white shadow-2xl outline-none dark:bg-gray-900"
      >
        <div data-drag-region className="flex items-center gap-3 border-b border-gray-200 px-5 py-3 dark:border-gray-700">
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-semibold text-gray-900 dark:text-gray-100">{fileName}</div>
            <div className="text-xs text-gray-500 dark:text-gray-400">{fileType}</div>
          </div>
          <Tooltip content={t('common.copyToClipboard')}>
            <button
              type="button"
              onClick={copy}
              className="flex items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-sm text-gray-600 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-800"
            >
              {copied ? <Check size={14} /> : <Copy size={14} />}
              {copied ? t('common.copied') : t('common.copy')}
            </button>
          </Tooltip>
          <Tooltip content={t('common.closeShortcut')}>
            <button
              type="button"
              aria-label={t('common.close')}
              onClick={onClose}
              className="rounded-lg p-1.5 text-gray-500 hover:bg-gray-100 dark:text-gray-400 dark:hover:bg-gray-800"
            >
              <X size={18} />
            </button>
          </Tooltip>
        </div>
        <div className="min-h-0 flex-1 overflow-auto text-gray-800 dark:text-gray-200">
          {isPlainTextFile(fileName, fileType) || !language ? (
            <pre
              data-testid="file-viewer-plain"
              className="m-0 whitespace-pre-wrap break-words font-mono"
              style={{ fontSize: 13, lineHeight: 1.5, padding: 20 }}
            >
              {fileContent}
            </pre>
          ) : (
            <HighlightedCode code={fileContent} language={language} dark={dark} />
          )}
        </div>
      </div>
    </div>
  );
}
