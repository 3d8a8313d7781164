// Version records of the utility, stream and kernel modules. The utility
// and stream records also carry texts, copied into the caller's buffers
// with their terminators and nothing after them.
#include <kestrum.h>

#include <stddef.h>

namespace {

constexpr int64_t MAJOR = KESTRUM_VERSION_MAJOR;
constexpr int64_t MINOR = KESTRUM_VERSION_MINOR;
constexpr int64_t REVISION = KESTRUM_VERSION_PATCH;
constexpr int64_t BUILD = 1;

constexpr char UTILITY_VERSION_TEXT[] = "velmora_vxutility_3.0.0.1";
constexpr char STREAM_VERSION_TEXT[] = "velmora_vxstream_3.0.0.1";
constexpr char BUILD_DATE[] = "08/26/2014";
constexpr char NOTICE_TEXT[] = "kestrum platform library 3.0.0.1";

// The smallest buffers callers are told to supply for the three texts.
constexpr size_t VERSION_TEXT_BUFFER = 31;
constexpr size_t BUILD_DATE_BUFFER = 11;
constexpr size_t NOTICE_TEXT_BUFFER = 33;
static_assert(sizeof(UTILITY_VERSION_TEXT) <= VERSION_TEXT_BUFFER);
static_assert(sizeof(STREAM_VERSION_TEXT) <= VERSION_TEXT_BUFFER);
static_assert(sizeof(BUILD_DATE) <= BUILD_DATE_BUFFER);
static_assert(sizeof(NOTICE_TEXT) == NOTICE_TEXT_BUFFER, "the notice is one line of 32 characters");

void SetNumbers(_tag_vxkernel_Version *version) {
    version->major = MAJOR;
    version->minor = MINOR;
    version->revision = REVISION;
    version->build = BUILD;
}

// Copies a text with its terminator; bytes of the buffer beyond it stay. A
// caller that does not want a text leaves its buffer null.
template <size_t size>
void CopyVersionText(char *buffer, const char (&text)[size]) {
    if (buffer != nullptr) MMemCpy(buffer, text, static_cast<int64_t>(size));
}

template <size_t size>
void SetRecord(_tag_vxkernel_Version *version, const char (&version_text)[size]) {
    if (version == nullptr) return;
    SetNumbers(version);
    CopyVersionText(version->version_text, version_text);
    CopyVersionText(version->build_date, BUILD_DATE);
    CopyVersionText(version->notice_text, NOTICE_TEXT);
}

}  // namespace

extern "C" {

void VXUTILITY_GetVersion(_tag_vxkernel_Version *version) { SetRecord(version, UTILITY_VERSION_TEXT); }

void VXSTREAM_GetVersion(_tag_vxkernel_Version *version) { SetRecord(version, STREAM_VERSION_TEXT); }

}  // extern "C"

// Outside extern "C": this one export carries its parameter type in its
// symbol. The kernel record has no texts, so its buffers are left alone and
// may be null.
void VXKERNEL_GetVersion(_tag_vxkernel_Version *version) {
    if (version != nullptr) SetNumbers(version);
}
