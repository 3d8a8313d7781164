/*
 * A first program on kestrum: writes and reads one setting of an INI file,
 * edits the file through a document, and converts a text to UTF-16 and
 * back. Run it with a directory to work in:
 *
 *     settings_example /tmp
 *
 * It prints what it did and exits 0, or names the step that failed and
 * exits 1.
 */
#include <kestrum.h>
#include <stdio.h>
#include <string.h>

static int fail(const char *step) {
    fprintf(stderr, "settings_example: %s failed\n", step);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: settings_example DIRECTORY\n");
        return 2;
    }
    char path[1024];
    if (snprintf(path, sizeof path, "%s/settings_example.ini", argv[1]) >= (int)sizeof path)
        return fail("the path");
    remove(path);

    /* One setting, one call each way; a missing file is created. */
    int32_t width = 1280;
    MIniItem item = {"video", "width", &width, INI_ITEM_INTEGER, sizeof width};
    if (MIniWriteSingleS(path, &item) != 1) return fail("writing video/width");
    width = 0;
    if (MIniReadSingleS(path, &item) != 1 || width != 1280) return fail("reading video/width");
    printf("video/width = %d\n", (int)width);

    /* Many settings: load the file once, edit it in memory, save it in
     * MIniEndS. */
    MIniDocument *document = MIniStartS(path);
    if (document == NULL) return fail("loading the document");
    char theme[] = "dark";
    MIniItem theme_item = {"ui", "theme", theme, INI_ITEM_STRING, 1};
    int32_t height = 720;
    MIniItem height_item = {"video", "height", &height, INI_ITEM_INTEGER, sizeof height};
    const int edited = MIniWriteS(document, &theme_item) == 1 && MIniWriteS(document, &height_item) == 1;
    MIniEndS(document);
    if (!edited) return fail("editing the document");

    char value[64];
    MIniItem read_back = {"ui", "theme", value, INI_ITEM_STRING, sizeof value};
    if (MIniReadSingleS(path, &read_back) != 1 || strcmp(value, "dark") != 0) return fail("reading ui/theme");
    printf("ui/theme = %s (%u bytes)\n", value, (unsigned)read_back.size);

    /* Text: UTF-8 to 16-bit units and back. */
    const char *greeting = "gr\xC3\xBC\xC3\x9F dich";
    MWChar units[32];
    const int64_t count = MUTF8ToUnicode(greeting, units, 32);
    char again[64];
    if (count <= 0 || MUnicodeToUTF8(units, again, sizeof again) <= 0 || strcmp(again, greeting) != 0) {
        return fail("converting text");
    }
    printf("\"%s\" is %lld units\n", again, (long long)count);
    remove(path);
    return 0;
}
