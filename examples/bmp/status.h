// The outcome of each step of the example host programs: what a step was
// doing when it failed, which file it was working on, and the codes and
// numbers behind it.
#pragma once

#include <docrt/docrt.h>

#include <cstdio>

namespace bmp {

// What a step was doing when it failed, and why. Stream results carry two
// codes: `code` is their high half, `cause` the low half when it is a code too
// (an operating-system failure next to the library's own, for example).
// `about` says which file or folder the step was working on; `detail`, when
// not empty, gives the numbers behind a refusal in plain words.
enum class About { Input, Scratch, Output, Rectangle };

struct Status {
    const char* step = nullptr;
    ECode code = 0;
    ECode cause = 0;
    About about = About::Input;
    char detail[160] = {};
    bool failed() const { return code != 0; }
};

inline Status ok() {
    return Status{};
}
inline Status failure(const char* step, ECode code, About about = About::Input) {
    Status status;
    status.step = step;
    status.code = code;
    status.about = about;
    return status;
}
inline Status streamFailure(const char* step, LONGLONG result, About about = About::Input) {
    Status status = failure(step, docrt::streamResultCode(result), about);
    const ECode cause = static_cast<ECode>(docrt::streamResultDetail(result));
    status.cause = docrt::isLibraryECode(cause) ? cause : 0;
    return status;
}
// A refusal by size: `needed` bytes against `available` ones.
inline Status sizeFailure(const char* step, ECode code, About about, const char* what,
                          ULONGLONG needed, ULONGLONG available, const char* limit) {
    Status status = failure(step, code, about);
    std::snprintf(status.detail, sizeof status.detail, "%s needs %llu bytes, %s %llu", what,
                  static_cast<unsigned long long>(needed), limit,
                  static_cast<unsigned long long>(available));
    return status;
}

// True for the operating-system codes of a full disk.
inline bool isDiskFull(ECode code) {
    if (docrt::ecodeFacility(code) != docrt::kFacilityOS) return false;
    const ULONG error = docrt::ecodeCode(code);
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

} // namespace bmp
