// Version records of the utility, stream and kernel modules. The utility
// and stream records also carry texts, copied into the caller's buffers
// with their terminators and nothing after them.
#include <kestrum.h>

#include <stddef.h>

namespace {

constexpr int64_t kMajor = 3;
constexpr int64_t kMinor = 0;
constexpr int64_t kRevision = 0;
constexpr int64_t kBuild = 1;

constexpr char kUtilityVersionText[] = "velmora_vxutility_3.0.0.1";
constexpr char kStreamVersionText[] = "velmora_vxstream_3.0.0.1";
constexpr char kBuildDate[] = "08/26/2014";
constexpr char kNoticeText[] = "kestrum platform library 3.0.0.1";

// The smallest buffers callers are told to supply for the three texts.
constexpr size_t kVersionTextBuffer = 31;
constexpr size_t kBuildDateBuffer = 11;
constexpr size_t kNoticeTextBuffer = 33;
static_assert(sizeof(kUtilityVersionText) <= kVersionTextBuffer);
static_assert(sizeof(kStreamVersionText) <= kVersionTextBuffer);
static_assert(sizeof(kBuildDate) <= kBuildDateBuffer);
static_assert(sizeof(kNoticeText) == kNoticeTextBuffer, "the notice is one line of 32 characters");

void SetNumbers(_tag_vxkernel_Version *version) {
    version->major = kMajor;
    version->minor = kMinor;
    version->revision = kRevision;
    version->build = kBuild;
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
    CopyVersionText(version->build_date, kBuildDate);
    CopyVersionText(version->notice_text, kNoticeText);
}

}  // namespace

extern "C" {

void VXUTILITY_GetVersion(_tag_vxkernel_Version *version) {
    SetRecord(version, kUtilityVersionText);
}

void VXSTREAM_GetVersion(_tag_vxkernel_Version *version) {
    SetRecord(version, kStreamVersionText);
}

}  // extern "C"

// Outside extern "C": this one export carries its parameter type in its
// symbol. The kernel record has no texts, so its buffers are left alone and
// may be null.
void VXKERNEL_GetVersion(_tag_vxkernel_Version *version) {
    if (version != nullptr) SetNumbers(version);
}
