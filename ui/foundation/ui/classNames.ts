/** The class names that are not empty, joined by one blank. */
export function joinClassNames(...names: Array<string | false | null | undefined>): string {
  return names.filter((n): n is string => typeof n === 'string' && n !== '').join(' ');
}
