// A sanitized build reads its options from these variables; servers the tests start
// inherit them.
export const sanitizerEnv = Object.fromEntries(["ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"]
  .filter((name) => process.env[name] !== undefined).map((name) => [name, process.env[name]]));
