// Brand marks shown beside a model. The drawings are the static SVG files of
// @lobehub/icons-static-svg, bundled as assets of the page (nothing is
// fetched at run time). Colour marks are shown as images; monochrome ones are
// used as a mask over the current text colour so they read in both themes.
import { Package } from 'lucide-react';
import { memo, type ComponentType, type CSSProperties } from 'react';
import azure from '@lobehub/icons-static-svg/icons/azure-color.svg';
import baai from '@lobehub/icons-static-svg/icons/baai.svg';
import chatglm from '@lobehub/icons-static-svg/icons/chatglm-color.svg';
import claude from '@lobehub/icons-static-svg/icons/claude-color.svg';
import codegeex from '@lobehub/icons-static-svg/icons/codegeex.svg';
import deepseek from '@lobehub/icons-static-svg/icons/deepseek-color.svg';
import gemini from '@lobehub/icons-static-svg/icons/gemini-color.svg';
import gemma from '@lobehub/icons-static-svg/icons/gemma-color.svg';
import ibm from '@lobehub/icons-static-svg/icons/ibm.svg';
import kimi from '@lobehub/icons-static-svg/icons/kimi-color.svg';
import llamaindex from '@lobehub/icons-static-svg/icons/llamaindex-color.svg';
import llava from '@lobehub/icons-static-svg/icons/llava-color.svg';
import mistral from '@lobehub/icons-static-svg/icons/mistral-color.svg';
import openai from '@lobehub/icons-static-svg/icons/openai.svg';
import qwen from '@lobehub/icons-static-svg/icons/qwen-color.svg';
import yi from '@lobehub/icons-static-svg/icons/yi-color.svg';
import { joinClassNames } from '../foundation/ui/classNames';

export interface ModelIconProps {
  /** Width and height in pixels (default 16). */
  size?: number;
  className?: string;
}

/** A brand mark (or the generic package icon), drawn `size` pixels square. */
export type ModelIcon = ComponentType<ModelIconProps>;

export interface ModelIconRule {
  keywords: readonly string[];
  /** The brand's name: the mark's accessible title. */
  brand: string;
  icon: ModelIcon;
}

interface MarkSource {
  brand: string;
  src: string;
  monochrome: boolean;
}

/** Colour marks as an image; monochrome ones as a mask over the text colour. */
function drawMark({ brand, src, monochrome }: MarkSource, size: number, className: string | undefined) {
  if (!monochrome) {
    return (
      <img
        src={src}
        alt={brand}
        title={brand}
        width={size}
        height={size}
        draggable={false}
        data-brand={brand}
        className={joinClassNames('inline-block shrink-0', className)}
      />
    );
  }
  const mask = `url("${src}") center / contain no-repeat`;
  const style: CSSProperties = {
    width: size,
    height: size,
    backgroundColor: 'currentColor',
    mask,
    WebkitMask: mask,
  };
  return (
    <span
      role="img"
      aria-label={brand}
      title={brand}
      data-brand={brand}
      style={style}
      className={joinClassNames('inline-block shrink-0', className)}
    />
  );
}

const MARK_SOURCES = new Map<ModelIcon, MarkSource>();

function brandMark(brand: string, src: string, monochrome: boolean): ModelIcon {
  const source = { brand, src, monochrome };
  function BrandMark({ size = 16, className }: ModelIconProps) {
    return drawMark(source, size, className);
  }
  BrandMark.displayName = `ModelIcon(${brand})`;
  MARK_SOURCES.set(BrandMark, source);
  return BrandMark;
}

function PackageMark({ size = 16, className }: ModelIconProps) {
  return <Package size={size} aria-hidden data-brand="" className={joinClassNames('shrink-0', className)} />;
}
PackageMark.displayName = 'ModelIcon(Package)';

/** The generic mark of a model no rule names. */
export const GENERIC_MODEL_ICON: ModelIcon = PackageMark;

/** Ordered: when a text holds keywords of several rules, the earlier rule wins. */
export const MODEL_ICON_RULES: readonly ModelIconRule[] = [
  { keywords: ['gemma'], brand: 'Gemma', icon: brandMark('Gemma', gemma, false) },
  { keywords: ['qwen', 'qwq'], brand: 'Qwen', icon: brandMark('Qwen', qwen, false) },
  { keywords: ['llava'], brand: 'LLaVA', icon: brandMark('LLaVA', llava, false) },
  { keywords: ['gpt'], brand: 'OpenAI', icon: brandMark('OpenAI', openai, true) },
  { keywords: ['deepseek'], brand: 'DeepSeek', icon: brandMark('DeepSeek', deepseek, false) },
  { keywords: ['glm'], brand: 'ChatGLM', icon: brandMark('ChatGLM', chatglm, false) },
  { keywords: ['llama'], brand: 'LlamaIndex', icon: brandMark('LlamaIndex', llamaindex, false) },
  { keywords: ['phi'], brand: 'Azure', icon: brandMark('Azure', azure, false) },
  { keywords: ['mistral'], brand: 'Mistral', icon: brandMark('Mistral', mistral, false) },
  { keywords: ['baai'], brand: 'BAAI', icon: brandMark('BAAI', baai, true) },
  { keywords: ['codegeex'], brand: 'CodeGeeX', icon: brandMark('CodeGeeX', codegeex, true) },
  { keywords: ['yi'], brand: 'Yi', icon: brandMark('Yi', yi, false) },
  { keywords: ['granite'], brand: 'IBM', icon: brandMark('IBM', ibm, true) },
  { keywords: ['gemini'], brand: 'Gemini', icon: brandMark('Gemini', gemini, false) },
  { keywords: ['kimi'], brand: 'Kimi', icon: brandMark('Kimi', kimi, false) },
  { keywords: ['claude'], brand: 'Claude', icon: brandMark('Claude', claude, false) },
];

function findRule(texts: string[]): ModelIconRule | undefined {
  return MODEL_ICON_RULES.find((rule) => rule.keywords.some((k) => texts.some((text) => text.includes(k))));
}

/**
 * The mark for a model: the first rule whose keyword occurs in the name;
 * only when none does, the first rule whose keyword occurs in a family;
 * otherwise the generic package icon.
 */
export function getModelIcon(name: string, families: readonly string[] = []): ModelIcon {
  const byName = findRule([(name ?? '').toLowerCase()]);
  if (byName) return byName.icon;
  const lowered = (families ?? []).filter((f): f is string => typeof f === 'string').map((f) => f.toLowerCase());
  return findRule(lowered)?.icon ?? GENERIC_MODEL_ICON;
}

/**
 * The mark for a model as one element whatever the brand: a span with the
 * drawing as its background (or as a mask over the text colour for
 * monochrome marks). A list row that shows another model after a sort or a
 * search then only changes a style, instead of mounting another component or
 * loading another image into an image element.
 */
export const ModelMark = memo(function ModelMark({
  name,
  families,
  size = 16,
  className,
}: ModelIconProps & { name: string; families?: readonly string[] }) {
  const icon = getModelIcon(name, families);
  const source = MARK_SOURCES.get(icon);
  if (!source) return <PackageMark size={size} className={className} />;
  const image = `url("${source.src}") center / contain no-repeat`;
  const style: CSSProperties = source.monochrome
    ? { width: size, height: size, backgroundColor: 'currentColor', mask: image, WebkitMask: image }
    : { width: size, height: size, background: image };
  return (
    <span
      role="img"
      aria-label={source.brand}
      title={source.brand}
      data-brand={source.brand}
      style={style}
      className={joinClassNames('inline-block shrink-0', className)}
    />
  );
});
