// The model factory: a new model on the active server from an installed
// base, with a system prompt and three sampling parameters. The server's
// progress lines show on the create button while it works.
import { Check, Loader2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { OllamaService } from '../ollama/OllamaService';
import type { LocalModel } from '../ollama/types';
import { ModelSelect } from './ModelSelect';
import { isInstalledName, modelNameProblem } from './modelPredicates';

export interface ModelFactoryPageProps {
  localModels?: LocalModel[];
  onModelCreated?: () => unknown;
}

const DEFAULTS = { temperature: 0.7, topP: 0.9, topK: 40 };
const PRESETS = ['coding', 'creative', 'analysis'] as const;

function Slider({
  label,
  value,
  min,
  max,
  step,
  onChange,
  testId,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (v: number) => void;
  testId: string;
}) {
  return (
    <label className="block">
      <span className="mb-1.5 flex items-center justify-between text-xs font-medium text-gray-700 dark:text-gray-300">
        {label}
        <span data-testid={`${testId}-value`} className="rounded bg-gray-100 px-1.5 py-0.5 font-mono text-[11px] text-gray-700 dark:bg-gray-800 dark:text-gray-300">
          {value}
        </span>
      </span>
      <input
        type="range"
        data-testid={testId}
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-blue-600"
      />
    </label>
  );
}

/**
 * A failed create as the user should read it: a server's refusal as its own
 * text and status ("invalid model name (400 Bad Request)") instead of the
 * stream's wrapping around a JSON body; other errors as they are.
 */
export function refusalText(message: string): string {
  const m = /HTTP error (\d{3}[^:{]*?):\s*(\{[\s\S]*\})\s*$/.exec(message);
  if (!m) return message;
  try {
    const body = JSON.parse(m[2]) as { error?: unknown };
    if (typeof body.error === 'string' && body.error.trim() !== '') return `${body.error.trim()} (${m[1].trim()})`;
  } catch {
    // Not JSON after all: the message as it came.
  }
  return message;
}

export function ModelFactoryView({ localModels = [], onModelCreated }: ModelFactoryPageProps) {
  const { t } = useTranslation();
  const [baseModel, setBaseModel] = useState('');
  const [newName, setNewName] = useState('');
  const [systemPrompt, setSystemPrompt] = useState('');
  const [temperature, setTemperature] = useState(DEFAULTS.temperature);
  const [topP, setTopP] = useState(DEFAULTS.topP);
  const [topK, setTopK] = useState(DEFAULTS.topK);
  const [creating, setCreating] = useState(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [succeeded, setSucceeded] = useState(false);
  // The installed name the user was warned about; a second Create replaces it.
  const [replacing, setReplacing] = useState<string | null>(null);
  const confirmingReplace = replacing !== null && replacing === newName.trim();
  const nameProblem = modelNameProblem(newName.trim());
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const create = async () => {
    const name = newName.trim();
    if (!baseModel || name === '') {
      setError(t('modelFactory.errorRequired'));
      return;
    }
    if (nameProblem) return;
    if (replacing !== name && isInstalledName(localModels, name)) {
      setReplacing(name);
      return;
    }
    setCreating(true);
    setError(null);
    setStatus('');
    try {
      const system = systemPrompt.trim();
      await OllamaService.getInstance().createModel(
        name,
        baseModel,
        { ...(system !== '' ? { system } : {}), parameters: { temperature, top_p: topP, top_k: topK } },
        (s) => setStatus(s),
      );
      setSucceeded(true);
      setReplacing(null);
      onModelCreated?.();
      timer.current = setTimeout(() => {
        setSucceeded(false);
        setNewName('');
        setSystemPrompt('');
        setBaseModel('');
        setTemperature(DEFAULTS.temperature);
        setTopP(DEFAULTS.topP);
        setTopK(DEFAULTS.topK);
      }, 2000);
    } catch (e) {
      setError(refusalText(e instanceof Error ? e.message : String(e)));
    } finally {
      setCreating(false);
    }
  };

  const label = 'mb-1.5 block text-xs font-medium text-gray-700 dark:text-gray-300';
  const sectionTitle = 'mb-3 text-[11px] font-semibold tracking-wide text-gray-500 uppercase dark:text-gray-400';

  return (
    <section data-testid="view-modelFactory" className="flex h-full min-h-0">
      <div className="flex w-[280px] shrink-0 flex-col border-r lg:w-[320px] border-gray-200 dark:border-gray-800">
        <div className="min-h-0 flex-1 overflow-y-auto">
          <header data-drag-region className="px-5 pt-5 pb-4">
            <h1 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{t('modelFactory.title')}</h1>
            <p className="mt-0.5 text-xs text-gray-500 dark:text-gray-400">{t('modelFactory.description')}</p>
          </header>
          <div className="space-y-6 px-5 pb-5">
            <div>
              <h2 className={sectionTitle}>{t('modelFactory.sections.modelIdentity')}</h2>
              <div className="space-y-4">
                <div>
                  <span className={label}>{t('modelFactory.baseModel')}</span>
                  <ModelSelect
                    models={localModels}
                    value={baseModel || null}
                    onChange={(v) => setBaseModel(v ?? '')}
                    placeholder={t('modelFactory.selectBase')}
                    disabled={creating}
                    useNameAsValue
                    excludeCloudModels
                    excludeEmbeddingModels
                  />
                </div>
                <label className="block">
                  <span className={label}>{t('modelFactory.newName')}</span>
                  <input
                    data-testid="factory-name"
                    value={newName}
                    onChange={(e) => {
                      setNewName(e.target.value);
                      setError(null);
                    }}
                    placeholder={t('modelFactory.namePlaceholder')}
                    autoComplete="off"
                    autoCorrect="off"
                    autoCapitalize="off"
                    spellCheck={false}
                    disabled={creating}
                    aria-invalid={nameProblem !== null}
                    aria-describedby={nameProblem ? 'factory-name-problem' : undefined}
                    className={joinClassNames(
                      'w-full rounded-lg border bg-white px-3 py-2 text-sm text-gray-900 outline-none focus:ring-2 disabled:opacity-60 dark:bg-gray-800 dark:text-gray-100',
                      nameProblem
                        ? 'border-red-400 focus:border-red-500 focus:ring-red-500/20 dark:border-red-700'
                        : 'border-gray-200 focus:border-blue-500 focus:ring-blue-500/20 dark:border-gray-700',
                    )}
                  />
                  {nameProblem && (
                    <span id="factory-name-problem" data-testid="factory-name-problem" className="mt-1 block text-[11px] break-words text-red-600 dark:text-red-400">
                      {t(`modelFactory.nameProblem.${nameProblem}`)}
                    </span>
                  )}
                </label>
              </div>
            </div>
            <div>
              <h2 className={sectionTitle}>{t('modelFactory.sections.parameters')}</h2>
              <div className="space-y-4">
                <div>
                  <Slider testId="factory-temperature" label={t('modelFactory.params.temperature')} value={temperature} min={0} max={2} step={0.1} onChange={setTemperature} />
                  <div className="mt-1 flex justify-between text-[11px] text-gray-400">
                    <span>{t('modelFactory.params.temperaturePrecise')}</span>
                    <span>{t('modelFactory.params.temperatureCreative')}</span>
                  </div>
                </div>
                <Slider testId="factory-top-p" label={t('modelFactory.params.topP')} value={topP} min={0} max={1} step={0.05} onChange={setTopP} />
                <Slider testId="factory-top-k" label={t('modelFactory.params.topK')} value={topK} min={1} max={100} step={1} onChange={(v) => setTopK(Math.round(v))} />
              </div>
            </div>
          </div>
        </div>
        <div className="shrink-0 space-y-2 border-t border-gray-200 p-4 dark:border-gray-800">
          {error && (
            <div role="alert" data-testid="factory-error" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-xs break-words text-red-700 dark:border-red-900/60 dark:bg-red-950/30 dark:text-red-300">
              {error}
            </div>
          )}
          {confirmingReplace && !creating && !succeeded && (
            <div role="alert" data-testid="factory-replace-warning" className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs break-words text-amber-800 dark:border-amber-900/60 dark:bg-amber-950/30 dark:text-amber-300">
              {t('modelFactory.replaceWarning', { name: replacing })}
            </div>
          )}
          {succeeded && (
            <div role="status" data-testid="factory-success" className="rounded-lg border border-green-200 bg-green-50 px-3 py-2 text-xs text-green-700 dark:border-green-900/60 dark:bg-green-950/30 dark:text-green-300">
              {t('modelFactory.success')}
            </div>
          )}
          <button
            type="button"
            data-testid="factory-create"
            disabled={creating || !baseModel || newName.trim() === '' || nameProblem !== null}
            onClick={() => void create()}
            className={`flex w-full items-center justify-center gap-2 rounded-lg px-4 py-2.5 text-sm font-medium text-white disabled:cursor-not-allowed disabled:opacity-50 ${
              confirmingReplace ? 'bg-red-600 hover:bg-red-700' : 'bg-blue-600 hover:bg-blue-700'
            }`}
          >
            {creating ? <Loader2 size={16} aria-hidden className="shrink-0 animate-spin" /> : <Check size={16} aria-hidden />}
            <span className="truncate">
              {creating ? status || t('modelFactory.creating') : confirmingReplace ? t('modelFactory.replace') : t('modelFactory.create')}
            </span>
          </button>
        </div>
      </div>

      <div className="flex min-w-0 flex-1 flex-col p-6">
        <div className="mb-3 flex items-start justify-between gap-4">
          <div>
            <h2 className="text-base font-semibold text-gray-900 dark:text-gray-100">{t('modelFactory.systemPrompt')}</h2>
            <p className="mt-0.5 text-xs text-gray-500 dark:text-gray-400">{t('modelFactory.systemPromptDesc')}</p>
          </div>
          <span data-testid="factory-chars" className="shrink-0 font-mono text-xs text-gray-500 dark:text-gray-400">
            {systemPrompt.length} {t('modelFactory.chars')}
          </span>
        </div>
        <div className="flex min-h-[200px] flex-1 flex-col overflow-hidden rounded-xl border border-gray-200 bg-white dark:border-gray-800 dark:bg-gray-900/60">
          <div className="flex items-center gap-2 border-b border-gray-100 px-4 py-2 dark:border-gray-800">
            <span className="text-xs font-medium text-gray-500 dark:text-gray-400">{t('modelFactory.editor.title')}</span>
          </div>
          <textarea
            data-testid="factory-system"
            aria-label={t('modelFactory.systemPrompt')}
            value={systemPrompt}
            onChange={(e) => setSystemPrompt(e.target.value)}
            placeholder={t('modelFactory.systemPlaceholder')}
            spellCheck={false}
            className="min-h-0 flex-1 resize-none bg-transparent p-4 font-mono text-sm text-gray-900 outline-none placeholder:text-gray-400 dark:text-gray-100"
          />
          <div className="flex justify-between gap-2 border-t border-gray-100 px-4 py-2 text-[11px] text-gray-400 dark:border-gray-800">
            <span>{t('modelFactory.editor.markdownSupported')}</span>
            <span className="text-right">{t('modelFactory.editor.preciseInstructions')}</span>
          </div>
        </div>
        {systemPrompt === '' && (
          // One preset a row in a narrow window, so each card stays readable.
          <div data-testid="factory-presets" className="mt-4 grid grid-cols-1 gap-2 lg:grid-cols-3 lg:gap-3">
            {PRESETS.map((id) => {
              const text = t(`modelFactory.presets.${id}.text`);
              return (
                <button
                  key={id}
                  type="button"
                  onClick={() => setSystemPrompt(text)}
                  className={joinClassNames(
                    'rounded-xl border border-gray-200 bg-white p-3 text-left hover:border-blue-300 hover:bg-blue-50/40',
                    'dark:border-gray-800 dark:bg-gray-900/60 dark:hover:border-blue-800 dark:hover:bg-blue-900/10',
                  )}
                >
                  <p className="text-xs font-semibold text-gray-900 dark:text-gray-100">{t(`modelFactory.presets.${id}.title`)}</p>
                  <p className="mt-1 line-clamp-1 text-[11px] text-gray-500 lg:line-clamp-2 dark:text-gray-400">“{text}”</p>
                </button>
              );
            })}
          </div>
        )}
      </div>
    </section>
  );
}

/** The model factory under its other name. */
export const ModelFactoryPage = ModelFactoryView;
