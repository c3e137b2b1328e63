import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LocalModel, ModelCapability } from '../ollama/types';
import { CapabilityBadges } from './CapabilityBadges';
import { displayModelName, formatBytes, formatExpiry, formatModelSize, formatSpeed, safeFormatDate } from './formatters';
import { GENERIC_MODEL_ICON, getModelIcon, MODEL_ICON_RULES } from './modelIcons';
import {
  getFileIconName,
  isChatModel,
  isEmbeddingModel,
  isVisionModelName,
  supportsThinking,
  supportsVision,
} from './modelPredicates';

const brandOf = (name: string, families: string[] = []) => {
  const icon = getModelIcon(name, families);
  return icon === GENERIC_MODEL_ICON ? 'package' : MODEL_ICON_RULES.find((r) => r.icon === icon)!.brand;
};

describe('getModelIcon', () => {
  it.each([
    ['mistral:7b-instruct-v0.2', [], 'Mistral'],
    ['llava-llama3:8b', [], 'LLaVA'],
    ['deepseek-llama-distill', [], 'DeepSeek'],
    ['codellama:13b', [], 'LlamaIndex'],
    ['my-model:latest', ['llama'], 'LlamaIndex'],
    ['my-model:latest', ['bert'], 'package'],
    ['QWEN2.5:7b', [], 'Qwen'],
    ['gpt-oss:20b', ['llama'], 'OpenAI'],
    ['granite3.3', [], 'IBM'],
    ['phi4-mini', [], 'Azure'],
    ['', [], 'package'],
  ])('%s with families %j shows %s', (name, families, brand) => {
    expect(brandOf(name, families)).toBe(brand);
  });

  it('draws a colour mark as an image and a monochrome mark over the text colour, both titled with the brand', () => {
    const Colour = getModelIcon('gemma3');
    const Mono = getModelIcon('gpt-oss');
    render(
      <>
        <Colour size={20} />
        <Mono size={24} />
      </>,
    );
    const img = screen.getByRole('img', { name: 'Gemma' });
    expect(img.tagName).toBe('IMG');
    expect(img).toHaveAttribute('width', '20');
    const mono = screen.getByRole('img', { name: 'OpenAI' });
    expect(mono.tagName).toBe('SPAN');
    expect(mono.style.width).toBe('24px');
    expect(mono.style.backgroundColor).toBe('currentcolor');
  });
});

describe('CapabilityBadges', () => {
  const labels = () => screen.queryAllByRole('img').map((e) => e.getAttribute('aria-label'));
  it.each<[ModelCapability[] | undefined, string[]]>([
    [undefined, []],
    [[], []],
    [['completion'], []],
    [['vision', 'completion', 'tools'], ['Vision', 'Function Calling']],
    [['embedding', 'thinking'], ['Embedding', 'Deep Thinking']],
  ])('%j draws %j', (capabilities, expected) => {
    const { container } = render(<CapabilityBadges capabilities={capabilities} showTooltip={false} />);
    expect(labels()).toEqual(expected);
    if (expected.length === 0) expect(container).toBeEmptyDOMElement();
  });
});

const model = (name: string, capabilities?: ModelCapability[], id = name): LocalModel => ({
  name,
  model: id,
  modified_at: '',
  size: 0,
  digest: '',
  details: { families: [] },
  capabilities,
});

describe('model predicates', () => {
  it.each([
    // name, capabilities, embedding, chat, vision, thinking
    ['nomic-embed-text', ['embedding', 'completion'], false, true, false, false],
    ['nomic-embed-text', ['embedding'], true, false, false, false],
    ['nomic-embed-text', undefined, true, false, false, false],
    ['nomic-embed-text', [], true, false, false, false],
    ['qwen3:8b', undefined, false, true, false, false],
    ['deepseek-r1-thinking', undefined, false, true, false, false],
    ['qwen3:8b', ['completion', 'thinking', 'tools'], false, true, false, true],
    ['llava:7b', undefined, false, true, true, false],
    ['llava:7b', ['completion'], false, true, false, false],
    ['plain', ['vision'], false, true, true, false],
  ] as const)('%s %j', (name, caps, embedding, chat, vision, thinking) => {
    const m = model(name, caps ? [...caps] : undefined);
    expect([isEmbeddingModel(m), isChatModel(m), supportsVision(m), supportsThinking(m)]).toEqual([
      embedding,
      chat,
      vision,
      thinking,
    ]);
  });

  it('treats no model as a chat model that reads no images and does not think', () => {
    expect([isEmbeddingModel(null), isChatModel(null), supportsVision(null), supportsThinking(null)]).toEqual([
      false,
      true,
      false,
      false,
    ]);
  });

  it('reads vision from the identifier, not the name, when capabilities are absent', () => {
    expect(supportsVision(model('my-alias', undefined, 'llama3.2-vision:11b'))).toBe(true);
    expect(supportsVision(model('llama3.2-vision', undefined, 'my-alias:latest'))).toBe(false);
  });

  it.each([
    ['qwen2.5vl:7b', true],
    ['llama3.2-vision:latest', true],
    ['gemma3:4b', true],
    ['Moondream:1.8b', true],
    ['my-vision', true],
    ['llama3:latest', false],
    ['tinyllama:vision', false],
  ])('isVisionModelName(%s) is %s', (id, expected) => {
    expect(isVisionModelName(id)).toBe(expected);
  });

  it.each([
    ['application/json', 'FileJson'],
    ['text/x-python', 'FileCode'],
    ['text/x-c++src', 'FileCode'],
    ['text/x-go', 'FileCode'],
    ['text/x-csrc', 'FileText'],
    ['text/markdown', 'FileText'],
    ['application/octet-stream', 'File'],
  ])('getFileIconName(%s) is %s', (type, expected) => {
    expect(getFileIconName(type)).toBe(expected);
  });
});

describe('formatters', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [0, '0 B', '0 Bytes'],
    [500, '500 B', '500 Bytes'],
    [512, '512 B', '512 Bytes'],
    [1000, '1000 B', '1000 Bytes'],
    [1024, '1 KB', '1 KB'],
    [1536, '1.5 KB', '1.5 KB'],
    [4_661_224_676, '4.3 GB', '4.34 GB'],
    [5 * 1024 ** 4, '5 TB', '5 TB'],
  ])('%d bytes read %s and %s', (bytes, text, modelText) => {
    expect(formatBytes(bytes)).toBe(text);
    expect(formatModelSize(bytes)).toBe(modelText);
  });

  it('rounds to the decimals asked for, a negative count meaning none', () => {
    expect(formatBytes(4_661_224_676, 3)).toBe('4.341 GB');
    expect(formatBytes(1536, -2)).toBe('2 KB');
    expect(formatModelSize(1536, 0)).toBe('2 KB');
  });

  it.each([
    [0, '0 B/s'],
    [512, '512 B/s'],
    [100.6, '101 B/s'],
    [1536, '1.5 KB/s'],
    [2048, '2.0 KB/s'],
    [5_242_880, '5.0 MB/s'],
  ])('formatSpeed(%d) is %s', (bps, text) => {
    expect(formatSpeed(bps)).toBe(text);
  });

  it('formats expiry times in English words without suffix, "Expired" when past, "Unknown" when unreadable', () => {
    vi.useFakeTimers({ now: new Date('2025-03-01T12:00:00Z') });
    const t = (key: string) =>
      ({
        'dashboard.runningModels.status.expired': 'Expired',
        'dashboard.runningModels.status.unknown': 'Unknown',
        'dashboard.runningModels.status.staysLoaded': 'Stays loaded',
      })[key] ?? key;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(formatExpiry('2025-03-01T13:00:00Z', t)).toBe('about 1 hour');
    expect(formatExpiry('2025-03-01T05:05:00-07:00', t)).toBe('5 minutes');
    expect(formatExpiry('2025-03-01T11:59:59Z', t)).toBe('Expired');
    expect(formatExpiry('2025-03-01T12:00:00Z', t)).toBe('Expired');
    // keep_alive below 0 keeps a model loaded; the server reports it gone in some 292 years.
    expect(formatExpiry('2317-06-11T08:47:16Z', t)).toBe('Stays loaded');
    expect(formatExpiry('2035-03-01T12:00:00Z', t)).toBe('about 10 years');
    expect(formatExpiry('soon', t)).toBe('Unknown');
    expect(error).toHaveBeenCalledWith('Error formatting expiry time:', expect.anything());
  });

  it('formats dates relative to now in the interface language and returns unreadable input unchanged', () => {
    vi.useFakeTimers({ now: new Date('2025-03-01T12:00:00Z') });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(safeFormatDate('2025-03-01T10:00:00Z', 'en')).toBe('2 hours ago');
    expect(safeFormatDate(new Date('2025-02-26T12:00:00Z'), 'zh')).toBe('3 天前');
    expect(safeFormatDate('not a date', 'en')).toBe('not a date');
  });
});

describe('displayModelName', () => {
  it('makes bidirectional controls visible and isolates such a name; leaves others alone', () => {
    expect(displayModelName('\u202eexe.evil\u202c:latest')).toBe('\u2068[U+202E]exe.evil[U+202C]:latest\u2069');
    expect(displayModelName('a\u2066b\u2069\u200f')).toBe('\u2068a[U+2066]b[U+2069][U+200F]\u2069');
    expect(displayModelName('نموذج:latest')).toBe('\u2068نموذج:latest\u2069');
    expect(displayModelName('qwen3:8b')).toBe('qwen3:8b');
  });
});
