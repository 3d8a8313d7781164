/* bionic has getrandom from API level 28: a library for API 21 that calls it must not link. */
__attribute__((used)) static int kestrum_probe(void) { extern long getrandom(void *, unsigned long, unsigned); char byte; return (int)getrandom(&byte, 1, 0); }
