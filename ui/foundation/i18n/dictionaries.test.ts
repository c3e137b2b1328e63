import { describe, expect, it } from 'vitest';
import i18n from './index';
import { enTranslation } from './en';
import { zhTranslation } from './zh';

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(tree)) {
    if (typeof value === 'string') out.set(prefix + name, value);
    else for (const [k, v] of flatten(value, `${prefix}${name}.`)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  const en = flatten(enTranslation);
  const zh = flatten(zhTranslation);

  it('have exactly the same keys, in the same groups and order', () => {
    expect([...zh.keys()]).toEqual([...en.keys()]);
    expect(Object.keys(enTranslation)).toEqual([
      'nav', 'update', 'settings', 'theme', 'vibrancy', 'telemetry', 'servers', 'shortcuts',
      'predefinedShortcuts', 'sidebar', 'appMenu', 'dashboard', 'common', 'models', 'modelDetail',
      'navigation', 'chat', 'agent', 'emoji', 'downloads', 'modelFactory', 'agentStore', 'about',
    ]);
  });

  it('have no empty text, and each Chinese text fills the same placeholders as the English one', () => {
    for (const [key, text] of en) {
      expect(text.trim(), key).not.toBe('');
      expect(zh.get(key)!.trim(), key).not.toBe('');
      expect(placeholders(zh.get(key)!), key).toEqual(placeholders(text));
    }
  });
});

describe('lookups', () => {
  const t = (lng: string, key: string, options?: Record<string, unknown>) => i18n.getFixedT(lng)(key, options);

  it.each([
    ['en', 1, 'Delete 1 model', '1 message'],
    ['en', 3, 'Delete 3 models', '3 messages'],
    ['en', 0, 'Delete 0 models', '0 messages'],
    ['zh', 1, '删除 1 个模型', '1 条消息'],
    ['zh', 3, '删除 3 个模型', '3 条消息'],
  ])('count in %s: %i', (lng, count, deleteText, messagesText) => {
    // A "_plural" sibling is used for every count but 1; "_one"/"_other" follow the language.
    expect(t(lng, 'models.installed.deleteSelected', { count })).toBe(deleteText);
    expect(t(lng, 'chat.sessionList.messages', { count })).toBe(messagesText);
  });

  it('falls back to English, then to the default text, then to the key', () => {
    i18n.addResource('en', 'translation', 'test.onlyEnglish', 'Only in English');
    expect(t('zh', 'test.onlyEnglish')).toBe('Only in English');
    expect(t('zh', 'agentStore.categories.roleplay', { defaultValue: 'roleplay' })).toBe('roleplay');
    expect(t('zh', 'no.such.key')).toBe('no.such.key');
  });

  it.each([
    ['en', 0, '{{count}} lines', 'It has no conversations.'],
    ['en', 1, '1 line', 'and its 1 conversation.'],
    ['en', 2, '2 lines', 'and its 2 conversations.'],
    ['zh', 1, '1 行', '及其 1 个对话'],
    ['zh', 0, '0 行', '它没有任何对话'],
  ])('code lines and agent deletion in %s for %i', (lng, count, lines, deletion) => {
    expect(t(lng, 'chat.code.lines', { count })).toBe(lines.replace('{{count}}', String(count)));
    expect(t(lng, 'chat.deleteAgent.message', { count, name: 'Ada' })).toContain(deletion);
  });

  it('inserts values without HTML escaping', () => {
    expect(t('en', 'downloads.error.failed', { modelName: 'a<b>&c' })).toBe('Failed to pull model: a<b>&c');
  });
});
