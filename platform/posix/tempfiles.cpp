// The temporary folder and unique temporary file names.
#include "platform/posix/errno_map.h"
#include "platform/posix/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docrt::posix {

namespace {

std::u16string tempFolder() {
    std::u16string folder;
    const char* env = std::getenv("TMPDIR");
    if (!env || !*env || !utf8ToWide(env, folder)) folder = u"/tmp";
    if (folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
    return folder;
}

// The result of GetTempPath for a buffer of `chars` characters.
template <typename Char, typename Text> DWORD copyOut(const Text& text, DWORD chars, Char* buffer) {
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (!buffer || chars < needed) return needed;
    for (std::size_t i = 0; i < text.size(); ++i)
        buffer[i] = static_cast<Char>(text[i]);
    buffer[text.size()] = 0;
    return needed - 1;
}

// A start for the search of a free name: differs between processes and calls.
unsigned nameSeed() {
    static std::atomic<unsigned> counter{0};
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<unsigned>(ts.tv_nsec) ^ (static_cast<unsigned>(::getpid()) << 12) ^
           (counter.fetch_add(0x9E37u) * 0x10001u);
}

std::u16string hexName(unsigned number) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string digits;
    do {
        digits.insert(digits.begin(), kDigits[number & 0xF]);
        number >>= 4;
    } while (number);
    return digits + u".tmp";
}

UINT tempFileName(const std::u16string& folderIn, const std::u16string& prefix, UINT unique,
                  std::u16string& name) {
    std::u16string base = folderIn;
    if (!base.empty() && base.back() != u'/' && base.back() != u'\\') base += u'/';
    base += prefix.substr(0, 3);
    // Room for up to 4 hex digits, ".tmp" and the terminator in MAX_PATH.
    if (base.size() + 9 > MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    if (unique != 0) {
        unique &= 0xFFFF;
        name = base + hexName(unique);
        SetLastError(ERROR_SUCCESS);
        return unique;
    }
    unsigned number = nameSeed() & 0xFFFF;
    for (unsigned tried = 0; tried < 0x10000; ++tried, number = (number + 1) & 0xFFFF) {
        if (number == 0) continue;
        const std::u16string candidate = base + hexName(number);
        std::string path;
        if (!pathFromWide(reinterpret_cast<LPCWSTR>(candidate.c_str()), path)) return 0;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600); // whatever the umask: owner read and write only
            ::close(fd);
            name = candidate;
            SetLastError(ERROR_SUCCESS);
            return number;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT || errno == ENOTDIR) {
            SetLastError(ERROR_DIRECTORY);
        } else {
            setLastErrorFromErrno();
        }
        return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

} // namespace

} // namespace docrt::posix

using namespace docrt::posix;

extern "C" DWORD GetTempPathW(DWORD chars, LPWSTR buffer) {
    return copyOut(tempFolder(), chars, buffer);
}

extern "C" DWORD GetTempPathA(DWORD chars, LPSTR buffer) {
    return copyOut(wideToAnsi(tempFolder()), chars, buffer);
}

extern "C" UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
    if (!folder || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string made;
    const UINT used =
        tempFileName(folder, prefix ? std::u16string(prefix) : std::u16string(), unique, made);
    if (used) copyOut(made, MAX_PATH, name);
    return used;
}

extern "C" UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
    if (!folder || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string made;
    const UINT used = tempFileName(ansiToWide(folder), ansiToWide(prefix), unique, made);
    if (used) copyOut(wideToAnsi(made), MAX_PATH, name);
    return used;
}
