/* Built against the installed header and library through pkg-config only;
 * exits 0 when the calls it makes behave. */
#include <kestrum.h>
#include <string.h>

int main(void) {
    const char text[] = "installed";
    char copy[sizeof text];
    char *block = MMemAlloc(NULL, (int64_t)sizeof text);
    if (block == NULL) return 1;
    MMemCpy(block, text, (int64_t)sizeof text);
    MMemMove(copy, block, (int64_t)sizeof text);
    MMemFree(NULL, block);
    return strcmp(copy, text) == 0 ? 0 : 1;
}
