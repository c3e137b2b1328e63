// English texts of the interface. The Chinese dictionary (zh.json) has exactly
// the same keys; a key missing there falls back to the text here. The texts
// are kept as JSON: the build hands them to the page as one string to parse,
// which the script engine reads far faster than the same object in code.
import en from './en.json';

export const enTranslation = en;

export type TranslationTree = typeof enTranslation;
