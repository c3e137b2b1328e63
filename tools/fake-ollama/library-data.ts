// The fake model library's catalogue: the models its search pages list and
// its model pages describe, with their versions. Every version listed here
// can be pulled from the fake server (models.ts falls back to it), so the
// catalogue works end to end. Deterministic: no clock, no randomness.

export interface LibraryVersion {
  /** Tag after the colon, e.g. "8b" or "latest". */
  tag: string;
  /** Download size in bytes. */
  size: number;
  /** Context window, e.g. "40K". */
  context: string;
  /** Input kinds shown on the page, e.g. "Text" or "Text, Image". */
  input: string;
  parameterSize: string;
  parameterCount: number;
  contextLength: number;
}

export interface LibraryModel {
  name: string;
  /** "namespace" for a user model; absent for the library's own. */
  namespace?: string;
  description: string;
  capabilities: Array<'tools' | 'thinking' | 'vision' | 'embedding'>;
  cloud: boolean;
  /** Pull count, shown as "6.9M". */
  pulls: number;
  /** Days since the last update, shown as "2 weeks ago". */
  updatedDaysAgo: number;
  family: string;
  versions: LibraryVersion[];
}

const GB = 1_000_000_000;
const MB = 1_000_000;

type Size = [tag: string, bytes: number, params: string, count: number, ctxK: number];

function versions(sizes: Size[], input = 'Text'): LibraryVersion[] {
  const list = sizes.map(([tag, size, parameterSize, parameterCount, ctxK]) => ({
    tag,
    size,
    context: `${ctxK}K`,
    input,
    parameterSize,
    parameterCount,
    contextLength: ctxK * 1024,
  }));
  // "latest" is the first size again, as on the real library.
  return list.length > 0 ? [{ ...list[0], tag: 'latest' }, ...list] : list;
}

function cloudVersions(sizes: Array<[tag: string, ctxK: number]>): LibraryVersion[] {
  return sizes.map(([tag, ctxK]) => ({
    tag: `${tag}-cloud`,
    size: 384,
    context: `${ctxK}K`,
    input: 'Text',
    parameterSize: tag.toUpperCase(),
    parameterCount: 0,
    contextLength: ctxK * 1024,
  }));
}

export const LIBRARY_MODELS: LibraryModel[] = [
  {
    name: 'gpt-oss', description: "OpenAI's open-weight models designed for powerful reasoning, agentic tasks, and versatile developer use cases.",
    capabilities: ['tools', 'thinking'], cloud: true, pulls: 3_900_000, updatedDaysAgo: 12, family: 'gptoss',
    versions: [...versions([['20b', 14 * GB, '20.9B', 20_914_757_184, 128], ['120b', 65 * GB, '116.8B', 116_829_156_672, 128]]), ...cloudVersions([['20b', 128], ['120b', 128]])],
  },
  {
    name: 'qwen3', description: 'Qwen3 is the latest generation of large language models in Qwen series, offering a comprehensive suite of dense and mixture-of-experts (MoE) models.',
    capabilities: ['tools', 'thinking'], cloud: false, pulls: 6_900_000, updatedDaysAgo: 20, family: 'qwen3',
    versions: versions([['0.6b', 523 * MB, '751.63M', 751_632_384, 40], ['1.7b', 1.4 * GB, '2.0B', 2_031_739_904, 40], ['4b', 2.5 * GB, '4.0B', 4_022_468_096, 256], ['8b', 5.2 * GB, '8.2B', 8_190_735_360, 40], ['14b', 9.3 * GB, '14.8B', 14_768_307_200, 40], ['32b', 20 * GB, '32.8B', 32_762_123_264, 40]]),
  },
  {
    name: 'deepseek-r1', description: 'DeepSeek-R1 is a family of open reasoning models with performance approaching that of leading models, such as O3 and Gemini 2.5 Pro.',
    capabilities: ['tools', 'thinking'], cloud: false, pulls: 68_400_000, updatedDaysAgo: 90, family: 'qwen2',
    versions: versions([['1.5b', 1.1 * GB, '1.8B', 1_777_088_000, 128], ['7b', 4.7 * GB, '7.6B', 7_615_616_512, 128], ['8b', 5.2 * GB, '8.2B', 8_190_735_360, 128], ['14b', 9 * GB, '14.8B', 14_770_033_664, 128]]),
  },
  {
    name: 'gemma3', description: 'The current, most capable model that runs on a single GPU.',
    capabilities: ['vision'], cloud: false, pulls: 22_100_000, updatedDaysAgo: 60, family: 'gemma3',
    versions: versions([['270m', 292 * MB, '268.10M', 268_098_176, 32], ['1b', 815 * MB, '999.89M', 999_885_952, 32], ['4b', 3.3 * GB, '4.3B', 4_299_915_632, 128], ['12b', 8.1 * GB, '12.2B', 12_187_079_280, 128]], 'Text, Image'),
  },
  {
    name: 'llama3.1', description: 'Llama 3.1 is a new state-of-the-art model from Meta available in 8B, 70B and 405B parameter sizes.',
    capabilities: ['tools'], cloud: false, pulls: 104_000_000, updatedDaysAgo: 300, family: 'llama',
    versions: versions([['8b', 4.9 * GB, '8.0B', 8_030_261_248, 128], ['70b', 43 * GB, '70.6B', 70_553_706_496, 128], ['405b', 243 * GB, '405.9B', 405_853_388_800, 128]]),
  },
  {
    name: 'llama3.2', description: "Meta's Llama 3.2 goes small with 1B and 3B models.",
    capabilities: ['tools'], cloud: false, pulls: 43_200_000, updatedDaysAgo: 360, family: 'llama',
    versions: versions([['1b', 1.3 * GB, '1.2B', 1_235_814_432, 128], ['3b', 2 * GB, '3.2B', 3_212_749_888, 128]]),
  },
  {
    name: 'nomic-embed-text', description: 'A high-performing open embedding model with a large token context window.',
    capabilities: ['embedding'], cloud: false, pulls: 42_500_000, updatedDaysAgo: 600, family: 'nomic-bert',
    versions: versions([['v1.5', 274 * MB, '137M', 136_727_040, 2]]),
  },
  {
    name: 'mistral', description: 'The 7B model released by Mistral AI, updated to version 0.3.',
    capabilities: ['tools'], cloud: false, pulls: 19_800_000, updatedDaysAgo: 200, family: 'llama',
    versions: versions([['7b', 4.4 * GB, '7.2B', 7_248_023_552, 32]]),
  },
  {
    name: 'qwen2.5-coder', description: 'The latest series of Code-Specific Qwen models, with significant improvements in code generation, code reasoning, and code fixing.',
    capabilities: ['tools'], cloud: false, pulls: 8_600_000, updatedDaysAgo: 150, family: 'qwen2',
    versions: versions([['0.5b', 398 * MB, '494.03M', 494_032_768, 32], ['1.5b', 986 * MB, '1.5B', 1_543_714_304, 32], ['7b', 4.7 * GB, '7.6B', 7_615_616_512, 32]]),
  },
  {
    name: 'llava', description: '🌋 LLaVA is a novel end-to-end trained large multimodal model that combines a vision encoder and Vicuna for general-purpose visual and language understanding.',
    capabilities: ['vision'], cloud: false, pulls: 11_700_000, updatedDaysAgo: 500, family: 'llama',
    versions: versions([['7b', 4.7 * GB, '7B', 7_241_732_096, 32], ['13b', 8 * GB, '13B', 13_015_864_320, 4]], 'Text, Image'),
  },
  {
    name: 'phi4', description: 'Phi-4 is a 14B parameter, state-of-the-art open model from Microsoft.',
    capabilities: [], cloud: false, pulls: 5_600_000, updatedDaysAgo: 280, family: 'phi3',
    versions: versions([['14b', 9.1 * GB, '14.7B', 14_659_507_200, 16]]),
  },
  {
    name: 'qwen3-coder', description: "Alibaba's performant long context models for agentic and coding tasks.",
    capabilities: ['tools'], cloud: true, pulls: 1_200_000, updatedDaysAgo: 5, family: 'qwen3moe',
    versions: [...versions([['30b', 19 * GB, '30.5B', 30_532_122_624, 256]]), ...cloudVersions([['480b', 256]])],
  },
  {
    name: 'deepseek-v3.1', description: 'DeepSeek-V3.1-Terminus is a hybrid model that supports both thinking mode and non-thinking mode.',
    capabilities: ['tools', 'thinking'], cloud: true, pulls: 310_000, updatedDaysAgo: 3, family: 'deepseek2',
    versions: cloudVersions([['671b', 160]]),
  },
  {
    name: 'kimi-k2', description: 'A state-of-the-art mixture-of-experts (MoE) language model with 32 billion activated parameters.',
    capabilities: ['tools'], cloud: true, pulls: 95_000, updatedDaysAgo: 8, family: 'deepseek2',
    versions: cloudVersions([['1t', 256]]),
  },
  {
    name: 'glm-4.6', description: 'Advanced agentic, reasoning and coding capabilities.',
    capabilities: ['tools', 'thinking'], cloud: true, pulls: 64_000, updatedDaysAgo: 1, family: 'glm4moe',
    versions: cloudVersions([['355b', 198]]),
  },
  {
    name: 'embeddinggemma', description: 'EmbeddingGemma is a 300M parameter embedding model from Google.',
    capabilities: ['embedding'], cloud: false, pulls: 410_000, updatedDaysAgo: 40, family: 'gemma3',
    versions: versions([['300m', 622 * MB, '307.58M', 307_581_696, 2]]),
  },
  {
    name: 'granite3.3', description: 'IBM Granite 2B and 8B models are 128K context length language models that have been fine-tuned for improved reasoning and instruction-following capabilities.',
    capabilities: ['tools'], cloud: false, pulls: 560_000, updatedDaysAgo: 170, family: 'granite',
    versions: versions([['2b', 1.5 * GB, '2.5B', 2_533_539_840, 128], ['8b', 4.9 * GB, '8.2B', 8_170_864_640, 128]]),
  },
  {
    name: 'smollm2', description: 'SmolLM2 is a family of compact language models available in three size: 135M, 360M, and 1.7B parameters.',
    capabilities: ['tools'], cloud: false, pulls: 1_900_000, updatedDaysAgo: 330, family: 'llama',
    versions: versions([['135m', 271 * MB, '134.52M', 134_515_008, 8], ['360m', 726 * MB, '361.82M', 361_821_120, 8], ['1.7b', 1.8 * GB, '1.7B', 1_711_376_384, 8]]),
  },
  {
    name: 'all-minilm', description: 'Embedding models on very large sentence level datasets.',
    capabilities: ['embedding'], cloud: false, pulls: 1_400_000, updatedDaysAgo: 540, family: 'bert',
    versions: versions([['22m', 46 * MB, '23M', 22_565_376, 0.5], ['33m', 67 * MB, '33M', 33_212_160, 0.5]]),
  },
  {
    name: 'mistral-small3.2', description: 'An update to Mistral Small that improves on function calling, instruction following, and less repetition errors.',
    capabilities: ['tools', 'vision'], cloud: false, pulls: 240_000, updatedDaysAgo: 110, family: 'mistral3',
    versions: versions([['24b', 15 * GB, '24.0B', 24_011_361_280, 128]], 'Text, Image'),
  },
  {
    name: 'qwen2.5vl', description: 'Flagship vision-language model of Qwen and also a significant leap from the previous Qwen2-VL.',
    capabilities: ['vision'], cloud: false, pulls: 880_000, updatedDaysAgo: 160, family: 'qwen25vl',
    versions: versions([['3b', 3.2 * GB, '3.8B', 3_754_622_976, 125], ['7b', 6 * GB, '8.3B', 8_292_166_656, 125]], 'Text, Image'),
  },
  {
    name: 'tinyllama', description: 'The TinyLlama project is an open endeavor to train a compact 1.1B Llama model on 3 trillion tokens.',
    capabilities: [], cloud: false, pulls: 2_700_000, updatedDaysAgo: 700, family: 'llama',
    versions: versions([['1.1b', 638 * MB, '1.1B', 1_100_048_384, 2]]),
  },
  {
    name: 'magistral', description: 'Small, efficient reasoning model with 24B parameters.',
    capabilities: ['tools', 'thinking'], cloud: false, pulls: 170_000, updatedDaysAgo: 125, family: 'llama',
    versions: versions([['24b', 14 * GB, '23.6B', 23_572_403_200, 39]]),
  },
  {
    name: 'cogito', description: 'Cogito v1 Preview is a family of hybrid reasoning models that outperform the best available open models of the same size.',
    capabilities: ['tools'], cloud: false, pulls: 560_000, updatedDaysAgo: 230, family: 'llama',
    versions: versions([['3b', 2.2 * GB, '3.6B', 3_605_000_000, 128], ['8b', 4.9 * GB, '8.0B', 8_030_261_248, 128]]),
  },
  {
    name: 'tiny', namespace: 'kestrix-demo', description: 'A namespaced demonstration model published by a user.',
    capabilities: [], cloud: false, pulls: 1_200, updatedDaysAgo: 14, family: 'llama',
    versions: versions([['q4', 120 * MB, '134.52M', 134_515_008, 8]]),
  },
];

/** The library's models as its search lists them (user models are only reached by address). */
export const SEARCHABLE = LIBRARY_MODELS.filter((m) => m.namespace === undefined);

/** "namespace/name" for user models, "name" for the library's own. */
export function libraryId(m: LibraryModel): string {
  return m.namespace ? `${m.namespace}/${m.name}` : m.name;
}

/** The library version a pull name designates, with its model, or undefined. */
export function findLibraryVersion(pullName: string): { model: LibraryModel; version: LibraryVersion } | undefined {
  const text = pullName.trim().toLowerCase();
  const colon = text.lastIndexOf(':');
  const base = colon >= 0 ? text.slice(0, colon) : text;
  const tag = colon >= 0 ? text.slice(colon + 1) : 'latest';
  for (const model of LIBRARY_MODELS) {
    if (libraryId(model).toLowerCase() !== base && `library/${model.name}` !== base) continue;
    const version = model.versions.find((v) => v.tag.toLowerCase() === tag);
    if (version) return { model, version };
  }
  return undefined;
}
