// The first module of the start-up script: when the script began to run, for
// the start-up timeline the benchmark prints.
export const scriptStart = typeof performance === 'undefined' ? 0 : performance.now();
