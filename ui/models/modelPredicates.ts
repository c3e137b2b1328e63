// What a model can do, from its capability list when the server gave one and
// from its name otherwise. These decide which controls appear: Chat buttons,
// image attachments, the thinking switch.
import type { LocalModel, ModelCapability } from '../ollama/types';

/** Name fragments of models known to read images. */
export const VISION_MODEL_PATTERNS: readonly string[] = [
  'gemma3',
  'llava',
  'minicpm-v',
  'llama3.2-vision',
  'llava-llama3',
  'qwen2.5vl',
  'llama4',
  'mistral-small3.2',
  'granite3.2-vision',
  'moondream',
  'mistral-small3.1',
  'bakllava',
  'llava-phi3',
  'deepseek-ocr',
];

type ModelLike = Pick<LocalModel, 'name' | 'model'> & { capabilities?: ModelCapability[] | null };

/** The capability list when it holds anything; an empty list counts as none. */
function knownCapabilities(model: ModelLike): ModelCapability[] | null {
  return Array.isArray(model.capabilities) && model.capabilities.length > 0 ? model.capabilities : null;
}

export function isEmbeddingModel(model: ModelLike | null | undefined): boolean {
  if (!model) return false;
  const caps = knownCapabilities(model);
  if (caps) return caps.includes('embedding') && !caps.includes('completion');
  return (model.name ?? '').toLowerCase().includes('embed');
}

/** Whether the model can chat (anything but an embedding model; true for no model). */
export function isChatModel(model: ModelLike | null | undefined): boolean {
  if (!model) return true;
  return !isEmbeddingModel(model);
}

export function isVisionModelName(identifier: string): boolean {
  const base = (identifier ?? '').split(':')[0].toLowerCase();
  if (base.endsWith('vl') || base.endsWith('vision')) return true;
  return VISION_MODEL_PATTERNS.some((p) => base.includes(p));
}

export function supportsVision(model: ModelLike | null | undefined): boolean {
  if (!model) return false;
  const caps = knownCapabilities(model);
  if (caps) return caps.includes('vision');
  return isVisionModelName(model.model ?? '');
}

export function supportsThinking(model: ModelLike | null | undefined): boolean {
  if (!model) return false;
  return knownCapabilities(model)?.includes('thinking') ?? false;
}

export type FileIconName = 'FileJson' | 'FileCode' | 'FileText' | 'File';

const CODE_TYPES = ['python', 'javascript', 'typescript', 'java', 'c++', 'rust', 'go'];

/** The icon of an attachment chip for a file's type text. */
export function getFileIconName(type: string): FileIconName {
  const text = type ?? '';
  if (text.includes('json')) return 'FileJson';
  if (CODE_TYPES.some((c) => text.includes(c))) return 'FileCode';
  if (text.includes('text')) return 'FileText';
  return 'File';
}

/** A model served remotely by the server's cloud service rather than run locally. */
export function isCloudModel(model: (ModelLike & { remote_model?: unknown; remote_host?: unknown }) | null | undefined): boolean {
  if (!model) return false;
  if (model.remote_model || model.remote_host) return true;
  return /(^|[-:])cloud$/i.test(model.model ?? model.name ?? '');
}

/** Whether a model may be picked when nothing chose one: a local model that can chat. */
export function isFallbackChatModel(model: ModelLike & { remote_model?: unknown; remote_host?: unknown }): boolean {
  return !isCloudModel(model) && isChatModel(model);
}

/** A model name in the form the server stores it: lower case, with ":latest" when no tag is given. */
export function canonicalModelName(name: string): string {
  const trimmed = name.trim().toLowerCase();
  const lastPart = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  return lastPart.includes(':') ? trimmed : `${trimmed}:latest`;
}

/** Whether `name` names one of the installed models (so writing it would replace that model). */
export function isInstalledName(models: ReadonlyArray<{ name: string; model: string }>, name: string): boolean {
  const wanted = canonicalModelName(name);
  return models.some((m) => canonicalModelName(m.model) === wanted || canonicalModelName(m.name) === wanted);
}

const NAME_PART = /^[A-Za-z0-9][A-Za-z0-9_.-]*$/;
const TAG_PART = /^[A-Za-z0-9_][A-Za-z0-9_.-]*$/;
const HOST_PART = /^[A-Za-z0-9_][A-Za-z0-9_.:-]*$/;
const MAX_PART = 80;
const MAX_HOST = 350;

export type ModelNameProblem = 'space' | 'characters' | 'tooLong' | 'shape';

/**
 * What is wrong with a name for a new model, by the rules the server applies
 * ([host/][namespace/]model[:tag]: letters, digits, "_", "-" and "." in each
 * part, a part starting with a letter or digit, the tag also with "_", the
 * host also with ":"; at most 80 characters a part, 350 for the host), or
 * null for a good name. An empty name is no problem here: it is required.
 */
export function modelNameProblem(name: string): ModelNameProblem | null {
  if (name === '') return null;
  if (/\s/.test(name)) return 'space';
  const slash = name.lastIndexOf('/');
  const colon = name.lastIndexOf(':');
  const path = colon > slash ? name.slice(0, colon) : name;
  const tag = colon > slash ? name.slice(colon + 1) : null;
  const parts = path.split('/');
  if (parts.length > 3 || parts.some((p) => p === '') || tag === '') return 'shape';
  const host = parts.length === 3 ? parts[0] : null;
  const names = parts.slice(parts.length === 3 ? 1 : 0);
  if (names.some((p) => p.length > MAX_PART) || (tag !== null && tag.length > MAX_PART) || (host !== null && host.length > MAX_HOST)) return 'tooLong';
  if (!names.every((p) => NAME_PART.test(p)) || (tag !== null && !TAG_PART.test(tag)) || (host !== null && !HOST_PART.test(host))) return 'characters';
  return null;
}
