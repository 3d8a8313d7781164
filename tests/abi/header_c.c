/* Built as strict C11 against the public header and linked with the shared
 * object: the records have the layout kestrum.h gives and the one decorated
 * export is reachable from C. */
#include <kestrum.h>

#include <stddef.h>
#include <stdio.h>

#define CHECK(condition)                                                    \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                       \
        }                                                                   \
    } while (0)

int main(void) {
    CHECK(sizeof(MFileInfo) == 20);
    CHECK(offsetof(MFileInfo, write_time) == 16);
    CHECK(offsetof(MIniItem, type) == 3 * sizeof(void *));
    CHECK(offsetof(MIniItem, size) == 3 * sizeof(void *) + 4);
    CHECK(offsetof(struct _tag_vxkernel_Version, version_text) == 32);
    CHECK(offsetof(struct _tag_vxkernel_Version, notice_text) == 32 + 2 * sizeof(char *));
    CHECK(MRESULT_OK == 0 && MRESULT_FAILED == 1 && MRESULT_INVALID_PARAM == 2 && MRESULT_NO_MEMORY == 4);
    CHECK(STREAM_SEEK_END == 1 && STREAM_SEEK_CURRENT == 2 && STREAM_MODE_APPEND_UPDATE == 6);
    CHECK(MEVENT_INFINITE == 0xFFFFFFFFu);

    void *block = MMemAlloc(NULL, 16);
    CHECK(block != NULL);
    MMemSet(block, 0x5A, 16);
    MMemFree(NULL, block);

    /* The kernel version sets the numbers and leaves the buffers alone. */
    char untouched = 0;
    struct _tag_vxkernel_Version version = {-1, -1, -1, -1, NULL, &untouched, NULL};
    VXKERNEL_GetVersion(&version);
    CHECK(version.major == 3 && version.minor == 0 && version.revision == 0 && version.build == 1);
    CHECK(version.version_text == NULL && version.build_date == &untouched && version.notice_text == NULL);
    CHECK(untouched == 0);
    return 0;
}
