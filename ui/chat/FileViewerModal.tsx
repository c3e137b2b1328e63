// A read-only view of a text attachment: plain text for prose and logs,
// highlighted code with line numbers for source files. A large file is drawn
// in pieces of lines, each laid out and highlighted only near the view. The highlighter (the
// code blocks' own, whose regular expressions run in plain JavaScript as the
// page's security policy requires) loads on first use, in its own chunk.
import { Check, Copy, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useTranslation } from '../foundation/i18n';
import { Tooltip } from '../foundation/ui/Tooltip';
import type { CodeLines, CodeToken } from './highlighter';
import { watchNearView } from './nearView';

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

/** Lines per piece of a file: each piece is drawn, and highlighted, on its own. */
export const VIEWER_PIECE_LINES = 100;
const LINE_HEIGHT_PX = 13 * 1.5;

/** The file's lines in pieces of `VIEWER_PIECE_LINES`. */
export function cutLines(text: string): string[][] {
  const lines = text.split('\n');
  const pieces: string[][] = [];
  for (let from = 0; from < lines.length; from += VIEWER_PIECE_LINES) pieces.push(lines.slice(from, from + VIEWER_PIECE_LINES));
  return pieces;
}

/**
 * Whether an element is near the view, and its height when it last left it,
 * so a piece away from the view can keep its place with a block of that size.
 */
function useNearView<T extends HTMLElement>() {
  const ref = useRef<T | null>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === 'undefined');
  const height = useRef<number | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    return watchNearView(el, '600px 0px', (isNear) => {
      if (!isNear && el.firstChild) height.current = el.getBoundingClientRect().height;
      setNear(isNear);
    });
  }, []);
  return { ref, near, height };
}

/**
 * One piece of a file's lines: drawn while it is near the view of the
 * viewer's scroll area, a block of its last height (or an estimate) while
 * it is not; highlighted on its own once it comes near, plain until then.
 * A large file so costs the layout and highlighting of the lines near the
 * view, not of the whole text.
 */
function FilePiece({ lines, first, language, dark }: { lines: string[]; first: number; language: string | null; dark: boolean }) {
  const { ref, near, height } = useNearView<HTMLDivElement>();
  const [tokens, setTokens] = useState<{ lines: CodeLines; dark: boolean } | null>(null);
  const highlighted = tokens !== null && tokens.dark === dark ? tokens.lines : null;
  useEffect(() => {
    if (!near || !language || highlighted) return;
    let live = true;
    void (async () => {
      try {
        const { highlightFile } = await import('./highlighter');
        const result = await highlightFile(lines.join('\n'), language, dark ? 'one-dark-pro' : 'one-light');
        if (live && result) setTokens({ lines: result, dark });
      } catch (e) {
        console.error('Failed to highlight file:', e);
      }
    })();
    return () => {
      live = false;
    };
  }, [near, language, dark, lines, highlighted]);

  if (!near) {
    return <div ref={ref} style={{ height: height.current ?? lines.length * LINE_HEIGHT_PX }} data-file-piece="far" />;
  }
  const shown: (CodeToken[] | string)[] = highlighted ?? lines;
  return (
    <div ref={ref} data-file-piece={highlighted ? 'highlighted' : 'plain'}>
      {shown.map((line, i) => (
        <div key={i} className="flex">
          <span
            className="shrink-0 select-none text-right"
            style={{ minWidth: '3em', paddingRight: '1em', fontSize: 12, color: dark ? '#6b7280' : '#9ca3af' }}
          >
            {first + i + 1}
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
    </div>
  );
}

/** The file's text with line numbers, in pieces drawn near the view; highlighted when `language` is set. */
function NumberedCode({ code, language, dark }: { code: string; language: string; dark: boolean }) {
  const pieces = useMemo(() => cutLines(code), [code]);
  return (
    <pre className="m-0 bg-transparent font-mono" style={{ fontSize: 13, lineHeight: 1.5, padding: 20 }} data-testid="file-viewer-code">
      {pieces.map((lines, i) => (
        <FilePiece key={i} lines={lines} first={i * VIEWER_PIECE_LINES} language={language} dark={dark} />
      ))}
    </pre>
  );
}

/** Plain wrapped text, in pieces drawn near the view. */
function PlainText({ text }: { text: string }) {
  const pieces = useMemo(() => cutLines(text), [text]);
  return (
    <pre data-testid="file-viewer-plain" className="m-0 whitespace-pre-wrap break-words font-mono" style={{ fontSize: 13, lineHeight: 1.5, padding: 20 }}>
      {pieces.map((lines, i) => (
        // Each piece is a block of its own lines; a blank line that ends a
        // piece needs a line break of its own to be drawn.
        <PlainPiece
          key={i}
          text={lines.join('\n') + (i < pieces.length - 1 && lines[lines.length - 1] === '' ? '\n' : '')}
          lineCount={lines.length}
        />
      ))}
    </pre>
  );
}

function PlainPiece({ text, lineCount }: { text: string; lineCount: number }) {
  const { ref, near, height } = useNearView<HTMLSpanElement>();
  return near ? (
    <span ref={ref} style={{ display: 'block' }}>
      {text}
    </span>
  ) : (
    <span ref={ref} style={{ display: 'block', height: height.current ?? lineCount * LINE_HEIGHT_PX }} />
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
            <PlainText text={fileContent} />
          ) : (
            <NumberedCode code={fileContent} language={language} dark={dark} />
          )}
        </div>
      </div>
    </div>
  );
}
