// The drawer in which the user creates or edits an agent: emoji icon, name,
// description, default model, system prompt and sampling parameters. It
// edits a copy and hands the result to its owner, which stores it; every
// opening starts again from the stored agent.
import { Loader2, RotateCcw } from 'lucide-react';
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { DEFAULT_PARAMS, type Agent, type ModelParams } from '../db';
import { useTranslation } from '../foundation/i18n';
import { joinClassNames } from '../foundation/ui/classNames';
import { ModelSelect } from '../models/ModelSelect';
import type { LocalModel } from '../ollama/types';

const EmojiPickerPanel = lazy(() => import('./EmojiPickerPanel'));

const DEFAULT_ICON = '🤖';

/** What the drawer hands to its owner on save. */
export interface AgentEditorFields {
  name: string;
  description?: string;
  icon: string;
  defaultModelId: string | null;
  systemPrompt: string;
  params: ModelParams;
  isDeletable: boolean;
  pinned?: boolean;
  sortOrder?: number;
}

export interface AgentEditorModalProps {
  isOpen: boolean;
  onClose: () => void;
  onSave: (fields: AgentEditorFields) => Promise<void>;
  agent?: Agent | null;
  localModels: LocalModel[];
}

interface FormState {
  name: string;
  description: string;
  icon: string;
  defaultModelId: string | null;
  systemPrompt: string;
  params: ModelParams;
}

function formFrom(agent: Agent | null | undefined): FormState {
  if (agent) {
    return {
      name: agent.name,
      description: agent.description ?? '',
      icon: agent.icon,
      defaultModelId: agent.defaultModelId ?? null,
      systemPrompt: agent.systemPrompt,
      params: { ...agent.params },
    };
  }
  return { name: '', description: '', icon: DEFAULT_ICON, defaultModelId: null, systemPrompt: '', params: { ...DEFAULT_PARAMS } };
}

/** The fields to save: name and description trimmed, the prompt exactly as typed. */
export function savedFields(form: FormState, agent: Agent | null | undefined): AgentEditorFields {
  const fields: AgentEditorFields = {
    name: form.name.trim(),
    icon: form.icon,
    defaultModelId: form.defaultModelId,
    systemPrompt: form.systemPrompt,
    params: { ...form.params },
    isDeletable: agent ? agent.isDeletable : true,
  };
  const description = form.description.trim();
  if (description) fields.description = description;
  if (agent) {
    fields.pinned = agent.pinned;
    fields.sortOrder = agent.sortOrder;
  }
  return fields;
}

const inputClass =
  'w-full rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-900 outline-none placeholder:text-gray-400 focus:border-blue-500 dark:border-gray-700 dark:bg-gray-900 dark:text-gray-100 dark:placeholder:text-gray-500 dark:focus:border-blue-400';
const labelClass = 'mb-1 block text-xs font-medium text-gray-600 dark:text-gray-400';
const hintClass = 'mt-1 text-xs text-gray-500 dark:text-gray-400';

function Field({ label, hint, children, htmlFor }: { label: ReactNode; hint?: string; children: ReactNode; htmlFor?: string }) {
  return (
    <div>
      <label htmlFor={htmlFor} className={labelClass}>
        {label}
      </label>
      {children}
      {hint && <p className={hintClass}>{hint}</p>}
    </div>
  );
}

interface SliderProps {
  id: string;
  label: string;
  hint: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}

function Slider({ id, label, hint, value, shown, min, max, step, onChange }: SliderProps) {
  return (
    <div>
      <div className="mb-1 flex items-center justify-between">
        <label htmlFor={id} className="text-xs font-medium text-gray-700 dark:text-gray-300">
          {label}
        </label>
        <span data-testid={`${id}-value`} className="font-mono text-xs text-gray-900 tabular-nums dark:text-gray-100">
          {shown}
        </span>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(e.target.value === '' ? min : Number(e.target.value))}
        className="w-full accent-blue-600"
      />
      <p className={hintClass}>{hint}</p>
    </div>
  );
}

export function AgentEditorModal({ isOpen, onClose, onSave, agent, localModels }: AgentEditorModalProps) {
  const { t, i18n } = useTranslation();
  const [form, setForm] = useState<FormState>(() => formFrom(agent));
  const [pickerOpen, setPickerOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const iconArea = useRef<HTMLDivElement | null>(null);
  const nameInput = useRef<HTMLInputElement | null>(null);

  // Every opening, and every change of the edited agent, starts from the
  // stored values: unsaved edits of an earlier opening are dropped. Done
  // while rendering, so the drawer never shows a frame of stale values.
  const [loadedFor, setLoadedFor] = useState({ agent, isOpen });
  if (loadedFor.agent !== agent || loadedFor.isOpen !== isOpen) {
    setLoadedFor({ agent, isOpen });
    setForm(formFrom(agent));
    setPickerOpen(false);
  }

  useEffect(() => {
    if (isOpen) nameInput.current?.focus();
  }, [isOpen]);

  // A press outside the icon button and the picker closes the picker.
  useEffect(() => {
    if (!pickerOpen) return;
    const onPress = (e: MouseEvent) => {
      if (iconArea.current && !iconArea.current.contains(e.target as Node)) setPickerOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [pickerOpen]);

  // Escape closes the picker first, then the drawer. While the model list is
  // open the key belongs to it (it keeps the list open when nothing matches).
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const inModelList = e.target instanceof Element && e.target.closest('[data-testid="model-select"] [aria-expanded="true"], [data-testid="model-select"] input');
      if (inModelList) return;
      if (pickerOpen) setPickerOpen(false);
      else onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [isOpen, pickerOpen, onClose]);

  if (!isOpen) return null;

  const editing = !!agent;
  const canSave = form.name.trim() !== '' && !saving;
  const set = <K extends keyof FormState>(key: K, value: FormState[K]) => setForm((f) => ({ ...f, [key]: value }));
  const setParam = (key: keyof ModelParams, value: number) => setForm((f) => ({ ...f, params: { ...f.params, [key]: value } }));

  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    try {
      await onSave(savedFields(form, agent));
      onClose();
    } catch (e) {
      console.error('Failed to save agent:', e);
    } finally {
      setSaving(false);
    }
  };

  const dark = document.documentElement.classList.contains('dark');

  return (
    <div className="fixed inset-0 z-50">
      <div data-testid="agent-editor-backdrop" className="absolute inset-0 bg-black/20 backdrop-blur-sm" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="agent-editor-title"
        data-testid="agent-editor"
        className="absolute top-0 right-0 flex h-full w-[420px] flex-col border-l border-gray-200 bg-white shadow-2xl dark:border-gray-800 dark:bg-[#1c1c1f]"
      >
        <header
          data-drag-region
          className="flex h-[60px] shrink-0 items-center justify-between gap-2 border-b border-gray-200 px-5 dark:border-gray-800"
        >
          <h2 id="agent-editor-title" className="truncate text-base font-semibold text-gray-900 dark:text-gray-100">
            {editing ? t('agent.edit.title') : t('agent.create.title')}
          </h2>
          <div className="flex shrink-0 items-center gap-2">
            <button
              type="button"
              onClick={onClose}
              className="rounded-lg px-3 py-1.5 text-sm text-gray-600 hover:bg-gray-100 dark:text-gray-300 dark:hover:bg-gray-800"
            >
              {t('common.cancel')}
            </button>
            <button
              type="button"
              data-testid="agent-editor-save"
              disabled={!canSave}
              onClick={() => void save()}
              className="flex items-center gap-1.5 rounded-lg bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {saving ? (
                <>
                  <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
                  {t('agent.edit.saving')}
                </>
              ) : editing ? (
                t('agent.edit.saveChanges')
              ) : (
                t('agent.create.createAgent')
              )}
            </button>
          </div>
        </header>

        <div className="flex-1 space-y-5 overflow-y-auto px-5 py-5">
          <div className="flex items-end gap-3">
            <div ref={iconArea} className="relative">
              <button
                type="button"
                data-testid="agent-editor-icon"
                aria-label={form.icon}
                aria-expanded={pickerOpen}
                onClick={() => setPickerOpen((o) => !o)}
                className="flex h-10 w-10 items-center justify-center rounded-lg border border-gray-200 bg-gray-50 text-xl hover:bg-gray-100 dark:border-gray-700 dark:bg-gray-800 dark:hover:bg-gray-700"
              >
                {form.icon}
              </button>
              {pickerOpen && (
                <div data-testid="emoji-picker" className="absolute top-12 left-0 z-20 shadow-xl">
                  <Suspense
                    fallback={
                      <div className="flex h-[400px] w-[320px] items-center justify-center rounded-lg border border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-900">
                        <Loader2 aria-hidden className="h-5 w-5 animate-spin text-gray-400" />
                      </div>
                    }
                  >
                    <EmojiPickerPanel
                      dark={dark}
                      chinese={i18n.language?.startsWith('zh') ?? false}
                      searchPlaceholder={t('emoji.searchPlaceholder')}
                      onPick={(emoji) => {
                        set('icon', emoji);
                        setPickerOpen(false);
                      }}
                    />
                  </Suspense>
                </div>
              )}
            </div>
            <div className="min-w-0 flex-1">
              <Field
                htmlFor="agent-name"
                label={
                  <>
                    {t('agent.form.name')} <span className="text-red-500">*</span>
                  </>
                }
              >
                <input
                  id="agent-name"
                  ref={nameInput}
                  className={inputClass}
                  value={form.name}
                  placeholder={t('agent.form.namePlaceholder')}
                  onChange={(e) => set('name', e.target.value)}
                  autoComplete="off"
                />
              </Field>
            </div>
          </div>

          <Field htmlFor="agent-description" label={t('agent.form.description')}>
            <input
              id="agent-description"
              className={inputClass}
              value={form.description}
              placeholder={t('agent.form.descriptionPlaceholder')}
              onChange={(e) => set('description', e.target.value)}
              autoComplete="off"
            />
          </Field>

          <Field label={t('agent.form.defaultModel')} hint={t('agent.form.modelOverrideHint')}>
            <ModelSelect
              models={localModels}
              value={form.defaultModelId}
              onChange={(value) => set('defaultModelId', value)}
              placeholder={t('agent.form.selectModelPlaceholder')}
              allowNone
              noneLabel={t('agent.form.noneOption')}
            />
          </Field>

          <Field htmlFor="agent-prompt" label={t('agent.form.systemPrompt')} hint={t('agent.form.systemPromptHint')}>
            <textarea
              id="agent-prompt"
              rows={4}
              className={joinClassNames(inputClass, 'resize-y font-mono text-xs leading-relaxed')}
              value={form.systemPrompt}
              placeholder={t('agent.form.systemPromptPlaceholder')}
              onChange={(e) => set('systemPrompt', e.target.value)}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
            />
          </Field>

          <section className="space-y-4 rounded-xl border border-gray-200 p-4 dark:border-gray-800">
            <div className="flex items-center justify-between">
              <h3 className="text-xs font-semibold text-gray-700 dark:text-gray-300">{t('agent.form.defaultParameters')}</h3>
              <button
                type="button"
                onClick={() => setForm((f) => ({ ...f, params: { ...DEFAULT_PARAMS } }))}
                className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-blue-600 hover:bg-blue-50 dark:text-blue-400 dark:hover:bg-blue-900/30"
              >
                <RotateCcw aria-hidden className="h-3 w-3" />
                {t('agent.params.resetToDefaults')}
              </button>
            </div>
            <Slider
              id="agent-temperature"
              label={t('agent.params.temperature')}
              hint={t('agent.params.temperatureHint')}
              value={form.params.temperature}
              shown={form.params.temperature.toFixed(1)}
              min={0}
              max={2}
              step={0.1}
              onChange={(v) => setParam('temperature', v)}
            />
            <Slider
              id="agent-top-p"
              label={t('agent.params.topP')}
              hint={t('agent.params.topPHint')}
              value={form.params.top_p}
              shown={form.params.top_p.toFixed(2)}
              min={0}
              max={1}
              step={0.05}
              onChange={(v) => setParam('top_p', v)}
            />
            <Slider
              id="agent-top-k"
              label={t('agent.params.topK')}
              hint={t('agent.params.topKHint')}
              value={form.params.top_k}
              shown={String(form.params.top_k)}
              min={1}
              max={100}
              step={1}
              onChange={(v) => setParam('top_k', Math.round(v))}
            />
          </section>
        </div>
      </div>
    </div>
  );
}
