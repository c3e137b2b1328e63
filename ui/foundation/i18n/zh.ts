// Chinese texts of the interface, with the same keys as en.json (the type
// makes the compiler check that).
import zh from './zh.json';
import type { TranslationTree } from './en';

export const zhTranslation: TranslationTree = zh;
