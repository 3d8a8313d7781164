// Built against the installed header and library only: writes a key into
// the INI file named by its argument and reads it back; exits 0 when both
// calls behave.
#include <kestrum.h>

#include <cstring>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char written[] = "installed";
    MIniItem write = {"package", "state", written, INI_ITEM_STRING, sizeof written};
    if (MIniWriteSingleS(argv[1], &write) != 1) return 1;
    char read[sizeof written] = {};
    MIniItem item = {"package", "state", read, INI_ITEM_STRING, sizeof read};
    if (MIniReadSingleS(argv[1], &item) != 1) return 1;
    return std::strcmp(read, written) == 0 && item.size == std::strlen(written) ? 0 : 1;
}
