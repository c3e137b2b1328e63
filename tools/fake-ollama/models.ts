// The fake server's model catalogue: the preset list of installed models, the
// registry that pulls draw from, and the records the model endpoints render.
// Everything is deterministic: digests are hashes of the model name and layer
// kind, so two runs of the server list identical models.

import { createHash } from 'node:crypto';
import { findLibraryVersion } from './library-data.ts';
import { normalizeName, nameKey } from './names.ts';

export type Capability = 'completion' | 'tools' | 'thinking' | 'vision' | 'embedding' | 'insert';

export interface ModelDetails {
  parent_model: string;
  format: string;
  family: string;
  families: string[] | null;
  parameter_size: string;
  quantization_level: string;
}

export type LayerKind = 'model' | 'projector' | 'template' | 'system' | 'params' | 'license';

export interface Layer {
  kind: LayerKind;
  mediaType: string;
  /** "sha256:" followed by 64 hex digits. */
  digest: string;
  size: number;
}

/** A model parameter value as stored in a params layer. */
export type ParamValue = string | number | boolean | Array<string | number>;

export interface ModelRecord {
  /** Display name with tag, e.g. "llama3.2:latest". */
  name: string;
  /** Manifest digest, 64 hex digits without prefix (as the list reply shows it). */
  digest: string;
  size: number;
  modifiedAt: Date;
  details: ModelDetails;
  capabilities: Capability[];
  /** Set for cloud models, which run on a remote host. */
  remote?: { model: string; host: string };
  architecture: string;
  parameterCount: number;
  contextLength: number;
  embeddingLength: number;
  template: string;
  system?: string;
  parameters: Record<string, ParamValue>;
  license: string;
  layers: Layer[];
}

/** "many:N" installs N generated models (for benchmarks of long lists). */
export type PresetName = 'default' | 'empty' | `many:${number}`;

/** Whether a text names a preset: "default", "empty" or "many:N" with N from 1 to 100000. */
export function isPresetName(value: unknown): value is PresetName {
  if (value === 'default' || value === 'empty') return true;
  if (typeof value !== 'string') return false;
  const m = /^many:(\d{1,6})$/.exec(value);
  return m !== null && Number(m[1]) >= 1 && Number(m[1]) <= 100_000;
}

const MEDIA = {
  model: 'application/vnd.ollama.image.model',
  projector: 'application/vnd.ollama.image.projector',
  template: 'application/vnd.ollama.image.template',
  system: 'application/vnd.ollama.image.system',
  params: 'application/vnd.ollama.image.params',
  license: 'application/vnd.ollama.image.license',
} as const;

export function sha256Hex(text: string): string {
  return createHash('sha256').update(text).digest('hex');
}

const TEMPLATES = {
  llama3:
    '{{- if .System }}<|start_header_id|>system<|end_header_id|>\n\n{{ .System }}<|eot_id|>{{ end }}' +
    '{{- range .Messages }}<|start_header_id|>{{ .Role }}<|end_header_id|>\n\n{{ .Content }}<|eot_id|>{{ end }}' +
    '<|start_header_id|>assistant<|end_header_id|>\n\n',
  chatml:
    '{{- if .System }}<|im_start|>system\n{{ .System }}<|im_end|>\n{{ end }}' +
    '{{- range .Messages }}<|im_start|>{{ .Role }}\n{{ .Content }}<|im_end|>\n{{ end }}<|im_start|>assistant\n',
  gemma:
    '{{- range .Messages }}<start_of_turn>{{ if eq .Role "assistant" }}model{{ else }}{{ .Role }}{{ end }}\n' +
    '{{ .Content }}<end_of_turn>\n{{ end }}<start_of_turn>model\n',
  mistral: '{{- range .Messages }}{{ if eq .Role "user" }}[INST] {{ .Content }} [/INST]{{ else }}{{ .Content }}</s>{{ end }}{{ end }}',
  phi3: '{{- range .Messages }}<|{{ .Role }}|>\n{{ .Content }}<|end|>\n{{ end }}<|assistant|>\n',
  harmony:
    '<|start|>system<|message|>Reasoning: medium<|end|>' +
    '{{- range .Messages }}<|start|>{{ .Role }}<|message|>{{ .Content }}<|end|>{{ end }}<|start|>assistant',
  zephyr: '{{- range .Messages }}<|{{ .Role }}|>\n{{ .Content }}</s>\n{{ end }}<|assistant|>\n',
  prompt: '{{ .Prompt }}',
  fim: '{{- if .Suffix }}<|fim_prefix|>{{ .Prompt }}<|fim_suffix|>{{ .Suffix }}<|fim_middle|>{{ else }}' +
    '{{- range .Messages }}<|im_start|>{{ .Role }}\n{{ .Content }}<|im_end|>\n{{ end }}<|im_start|>assistant\n{{ end }}',
} as const;

const LICENSES = {
  community: 'COMMUNITY LICENSE AGREEMENT\n\nBy using or distributing any portion of the model materials you agree to the terms of this agreement.',
  apache: 'Apache License\nVersion 2.0, January 2004\nhttp://www.apache.org/licenses/',
  mit: 'MIT License\n\nPermission is hereby granted, free of charge, to any person obtaining a copy of this software.',
  gemma: 'Gemma Terms of Use\n\nBy using, reproducing, modifying, distributing, performing or displaying any part of the model you agree to these terms.',
} as const;

interface PresetDef {
  name: string;
  family: string;
  families?: string[];
  parameterSize: string;
  parameterCount: number;
  quantization: string;
  size: number;
  capabilities: Capability[];
  architecture?: string;
  contextLength: number;
  embeddingLength: number;
  template: keyof typeof TEMPLATES;
  license: keyof typeof LICENSES;
  parameters?: Record<string, ParamValue>;
  modifiedAt: string;
  projectorSize?: number;
  remote?: { model: string; host: string };
}

const LLAMA_STOPS = ['<|start_header_id|>', '<|end_header_id|>', '<|eot_id|>'];
const CHATML_STOPS = ['<|im_start|>', '<|im_end|>'];

/** The installed models of the "default" preset, newest first. */
const PRESETS: PresetDef[] = [
  {
    name: 'gpt-oss:120b-cloud', family: 'gptoss', parameterSize: '116.8B', parameterCount: 116_829_156_672,
    quantization: 'MXFP4', size: 384, capabilities: ['completion', 'tools', 'thinking'], contextLength: 131072,
    embeddingLength: 2880, template: 'harmony', license: 'apache', modifiedAt: '2025-10-02T09:14:27.118Z',
    remote: { model: 'gpt-oss:120b', host: 'https://ollama.com:443' },
  },
  {
    name: 'gpt-oss:20b', family: 'gptoss', parameterSize: '20.9B', parameterCount: 20_914_757_184,
    quantization: 'MXFP4', size: 13_780_173_734, capabilities: ['completion', 'tools', 'thinking'],
    contextLength: 131072, embeddingLength: 2880, template: 'harmony', license: 'apache',
    parameters: { temperature: 1 }, modifiedAt: '2025-09-18T16:40:03.552Z',
  },
  {
    name: 'qwen3:8b', family: 'qwen3', parameterSize: '8.2B', parameterCount: 8_190_735_360, quantization: 'Q4_K_M',
    size: 5_225_388_164, capabilities: ['completion', 'tools', 'thinking'], contextLength: 40960, embeddingLength: 4096,
    template: 'chatml', license: 'apache', modifiedAt: '2025-08-30T11:02:45.901Z',
    parameters: { repeat_penalty: 1, stop: CHATML_STOPS, temperature: 0.6, top_k: 20, top_p: 0.95 },
  },
  {
    name: 'gemma3:4b', family: 'gemma3', parameterSize: '4.3B', parameterCount: 4_299_915_632, quantization: 'Q4_K_M',
    size: 3_338_801_804, capabilities: ['completion', 'vision'], contextLength: 131072, embeddingLength: 2560,
    template: 'gemma', license: 'gemma', modifiedAt: '2025-08-12T08:21:10.334Z',
    parameters: { stop: ['<end_of_turn>'], temperature: 1, top_k: 64, top_p: 0.95 },
  },
  {
    name: 'deepseek-r1:7b', family: 'qwen2', parameterSize: '7.6B', parameterCount: 7_615_616_512, quantization: 'Q4_K_M',
    size: 4_683_075_271, capabilities: ['completion', 'thinking'], contextLength: 131072, embeddingLength: 3584,
    template: 'chatml', license: 'mit', modifiedAt: '2025-07-28T19:45:51.006Z',
    parameters: { stop: ['<｜begin▁of▁sentence｜>', '<｜end▁of▁sentence｜>', '<｜User｜>', '<｜Assistant｜>'] },
  },
  {
    name: 'llama3.2:latest', family: 'llama', parameterSize: '3.2B', parameterCount: 3_212_749_888, quantization: 'Q4_K_M',
    size: 2_019_393_189, capabilities: ['completion', 'tools'], contextLength: 131072, embeddingLength: 3072,
    template: 'llama3', license: 'community', modifiedAt: '2025-07-14T14:56:49.277Z', parameters: { stop: LLAMA_STOPS },
  },
  {
    name: 'llama3.1:8b-instruct-q8_0', family: 'llama', parameterSize: '8.0B', parameterCount: 8_030_261_248,
    quantization: 'Q8_0', size: 8_540_789_096, capabilities: ['completion', 'tools'], contextLength: 131072,
    embeddingLength: 4096, template: 'llama3', license: 'community', modifiedAt: '2025-06-30T10:11:12.500Z',
    parameters: { stop: LLAMA_STOPS },
  },
  {
    name: 'llava:7b', family: 'llama', families: ['llama', 'clip'], parameterSize: '7B', parameterCount: 7_241_732_096,
    quantization: 'Q4_0', size: 4_733_363_377, capabilities: ['completion', 'vision'], contextLength: 32768,
    embeddingLength: 4096, template: 'mistral', license: 'apache', modifiedAt: '2025-06-02T07:30:00.000Z',
    projectorSize: 624_434_368, parameters: { stop: ['[INST]', '[/INST]'] },
  },
  {
    name: 'qwen2.5-coder:1.5b', family: 'qwen2', parameterSize: '1.5B', parameterCount: 1_543_714_304,
    quantization: 'Q4_K_M', size: 986_062_089, capabilities: ['completion', 'tools', 'insert'], contextLength: 32768,
    embeddingLength: 1536, template: 'fim', license: 'apache', modifiedAt: '2025-05-21T13:37:42.042Z',
    parameters: { stop: CHATML_STOPS },
  },
  {
    name: 'mistral:7b-instruct-q5_K_M', family: 'llama', parameterSize: '7.2B', parameterCount: 7_248_023_552,
    quantization: 'Q5_K_M', size: 5_136_181_062, capabilities: ['completion', 'tools'], contextLength: 32768,
    embeddingLength: 4096, template: 'mistral', license: 'apache', modifiedAt: '2025-04-09T18:05:33.871Z',
    parameters: { stop: ['[INST]', '[/INST]'] },
  },
  {
    name: 'phi3:mini', family: 'phi3', parameterSize: '3.8B', parameterCount: 3_821_079_552, quantization: 'Q4_0',
    size: 2_176_178_913, capabilities: ['completion'], contextLength: 131072, embeddingLength: 3072,
    template: 'phi3', license: 'mit', modifiedAt: '2025-03-15T09:09:09.909Z',
    parameters: { stop: ['<|end|>', '<|user|>', '<|assistant|>'] },
  },
  {
    name: 'tinyllama:1.1b-chat-v1-fp16', family: 'llama', parameterSize: '1.1B', parameterCount: 1_100_048_384,
    quantization: 'F16', size: 2_200_119_578, capabilities: ['completion'], contextLength: 2048, embeddingLength: 2048,
    template: 'zephyr', license: 'apache', modifiedAt: '2025-02-03T12:00:00.000Z',
    parameters: { stop: ['<|system|>', '<|user|>', '<|assistant|>', '</s>'] },
  },
  {
    name: 'nomic-embed-text:latest', family: 'nomic-bert', parameterSize: '137M', parameterCount: 136_727_040,
    quantization: 'F16', size: 274_302_450, capabilities: ['embedding'], contextLength: 2048, embeddingLength: 768,
    template: 'prompt', license: 'apache', modifiedAt: '2025-01-20T15:45:00.000Z', parameters: { num_ctx: 8192 },
  },
];

/** Models that can be pulled but are not installed by the default preset. */
const REGISTRY_ONLY: PresetDef[] = [
  {
    name: 'all-minilm:latest', family: 'bert', parameterSize: '23M', parameterCount: 22_565_376, quantization: 'F16',
    size: 45_960_996, capabilities: ['embedding'], contextLength: 512, embeddingLength: 384, template: 'prompt',
    license: 'apache', modifiedAt: '2024-12-01T00:00:00.000Z',
  },
  {
    name: 'qwen3:0.6b', family: 'qwen3', parameterSize: '751.63M', parameterCount: 751_632_384, quantization: 'Q4_K_M',
    size: 522_653_767, capabilities: ['completion', 'tools', 'thinking'], contextLength: 40960, embeddingLength: 1024,
    template: 'chatml', license: 'apache', modifiedAt: '2025-05-01T00:00:00.000Z',
    parameters: { repeat_penalty: 1, stop: CHATML_STOPS, temperature: 0.6, top_k: 20, top_p: 0.95 },
  },
  {
    name: 'smollm2:135m', family: 'llama', parameterSize: '134.52M', parameterCount: 134_515_008, quantization: 'F16',
    size: 270_898_672, capabilities: ['completion', 'tools'], contextLength: 8192, embeddingLength: 576,
    template: 'chatml', license: 'apache', modifiedAt: '2024-11-20T00:00:00.000Z', parameters: { stop: CHATML_STOPS },
  },
];

function layerFor(owner: string, kind: LayerKind, size: number, content?: string): Layer {
  // Content-addressed where there is content, so a created model that keeps
  // its base's template shares that layer, as on a real server.
  const digest = `sha256:${sha256Hex(content ?? `${owner}/${kind}`)}`;
  return { kind, mediaType: MEDIA[kind], digest, size };
}

/** Computes the small layers and the manifest digest of a record. */
export function withLayers(record: Omit<ModelRecord, 'layers' | 'digest'>, weights: Layer[]): ModelRecord {
  const small: Layer[] = [];
  const textLayer = (kind: LayerKind, text: string) => {
    small.push(layerFor(record.name, kind, Buffer.byteLength(text), `${kind}\n${text}`));
  };
  if (record.template) textLayer('template', record.template);
  if (record.system) textLayer('system', record.system);
  if (record.license) textLayer('license', record.license);
  if (Object.keys(record.parameters).length > 0) textLayer('params', JSON.stringify(record.parameters));
  const layers = [...weights, ...small];
  const digest = sha256Hex(JSON.stringify(layers.map((l) => l.digest)));
  return { ...record, layers, digest };
}

function buildRecord(def: PresetDef): ModelRecord {
  const parameters = def.parameters ?? {};
  const base: Omit<ModelRecord, 'layers' | 'digest'> = {
    name: def.name,
    size: def.size,
    modifiedAt: new Date(def.modifiedAt),
    details: {
      parent_model: '',
      format: def.remote ? '' : 'gguf',
      family: def.family,
      families: def.families ?? [def.family],
      parameter_size: def.parameterSize,
      quantization_level: def.quantization,
    },
    capabilities: [...def.capabilities],
    remote: def.remote,
    architecture: def.architecture ?? def.family,
    parameterCount: def.parameterCount,
    contextLength: def.contextLength,
    embeddingLength: def.embeddingLength,
    template: TEMPLATES[def.template],
    parameters,
    license: LICENSES[def.license],
  };
  // The weights take whatever the small layers leave of the model's size.
  const probe = withLayers(base, []);
  const smallBytes = probe.layers.reduce((sum, l) => sum + l.size, 0);
  const weights: Layer[] = [];
  let rest = Math.max(def.size - smallBytes, 1);
  if (def.projectorSize) {
    weights.push(layerFor(def.name, 'projector', def.projectorSize));
    rest = Math.max(rest - def.projectorSize, 1);
  }
  weights.unshift(layerFor(def.name, 'model', rest));
  return withLayers(base, weights);
}

/** Fresh copies of a preset's installed models. */
export function presetModels(preset: PresetName): ModelRecord[] {
  if (preset === 'empty') return [];
  if (preset.startsWith('many:')) return manyModels(Number(preset.slice(5)));
  return PRESETS.map(buildRecord);
}

/**
 * N installed models made from the local presets in turn: "<base>-<i>:<tag>",
 * sizes varied and change times a minute apart, all deterministic.
 */
function manyModels(count: number): ModelRecord[] {
  const locals = PRESETS.filter((d) => !d.remote);
  const newest = Date.parse('2025-10-01T00:00:00.000Z');
  const out: ModelRecord[] = [];
  for (let i = 0; i < count; i++) {
    const def = locals[i % locals.length];
    const [base, tag = 'latest'] = def.name.split(':');
    out.push(
      buildRecord({
        ...def,
        name: `${base}-${i + 1}:${tag}`,
        size: Math.round(def.size * (0.5 + ((i * 7919) % 1000) / 1000)),
        modifiedAt: new Date(newest - i * 60_000).toISOString(),
      }),
    );
  }
  return out;
}

/** The model a pull of this name would fetch, or undefined for an unknown name. */
export function registryModel(rawName: string): ModelRecord | undefined {
  const key = nameKey(rawName);
  const def = [...PRESETS, ...REGISTRY_ONLY].find((s) => s.name.toLowerCase() === key);
  if (def) return buildRecord(def);
  const listed = key === null ? undefined : findLibraryVersion(key);
  return listed ? buildRecord(libraryDef(key as string, listed)) : undefined;
}

/** A pullable model for a version the fake library lists. */
function libraryDef(name: string, { model, version }: NonNullable<ReturnType<typeof findLibraryVersion>>): PresetDef {
  const capabilities: Capability[] = model.capabilities.includes('embedding')
    ? ['embedding']
    : ['completion', ...model.capabilities];
  return {
    name, family: model.family, parameterSize: version.parameterSize, parameterCount: version.parameterCount,
    quantization: 'Q4_K_M', size: version.size, capabilities, contextLength: version.contextLength,
    embeddingLength: 2048, template: capabilities.includes('embedding') ? 'prompt' : 'chatml', license: 'apache',
    modifiedAt: '2025-01-01T00:00:00.000Z',
    ...(version.tag.endsWith('-cloud') ? { remote: { model: name.replace(/-cloud$/, ''), host: 'https://ollama.com:443' } } : {}),
  };
}

/** The installed models, keyed by lower-case display name. */
export class ModelStore {
  private models = new Map<string, ModelRecord>();

  constructor(preset: PresetName) {
    this.reset(preset);
  }

  reset(preset: PresetName): void {
    this.models.clear();
    for (const m of presetModels(preset)) this.put(m);
  }

  /** Newest first, as the list endpoint orders them. */
  list(): ModelRecord[] {
    return [...this.models.values()].sort((a, b) => b.modifiedAt.getTime() - a.modifiedAt.getTime());
  }

  find(rawName: unknown): ModelRecord | undefined {
    const key = nameKey(rawName);
    return key === null ? undefined : this.models.get(key);
  }

  put(record: ModelRecord): void {
    this.models.set(record.name.toLowerCase(), record);
  }

  remove(rawName: unknown): boolean {
    const key = nameKey(rawName);
    return key !== null && this.models.delete(key);
  }

  /** A copy of the record under a new name (same digest, as a copy shares the manifest). */
  copy(source: ModelRecord, destination: string): ModelRecord {
    const name = normalizeName(destination) as string;
    const copy: ModelRecord = { ...source, name, modifiedAt: new Date() };
    this.put(copy);
    return copy;
  }
}
