// The temporary folder and unique temporary file names.
#include "platform/posix/errno_map.h"
#include "platform/posix/codepage.h"
#include "platform/posix/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace docrt::posix {

namespace {

// The temporary folder as the file system's bytes, for the 8-bit calls:
// TMPDIR when set, else /tmp, ending in a separator.
std::string tempFolderBytes() {
    const char* env = std::getenv("TMPDIR");
    std::string folder = env && *env ? env : "/tmp";
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

// The same folder as UTF-16, for the 16-bit calls; /tmp when TMPDIR is not
// UTF-8 (16-bit text cannot name it).
std::u16string tempFolderWide() {
    std::u16string folder;
    if (!utf8ToWide(tempFolderBytes(), folder)) folder = u"/tmp/";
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

// The names in one width: the 8-bit calls form them in the file system's
// bytes, the 16-bit calls in UTF-16.
template <typename Char> struct Names;

template <> struct Names<char> {
    using Text = std::string;
    static bool native(const Text& name, std::string& path) {
        return pathFromNarrow(name.c_str(), path);
    }
    // Up to three characters of the prefix; a well-formed UTF-8 sequence is
    // one character and is never cut.
    static Text prefix(const char* text) {
        if (!text) return Text();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        std::size_t n = 0;
        while (bytes[n])
            ++n;
        std::size_t i = 0;
        for (int characters = 0; characters < 3 && i < n; ++characters) {
            char32_t cp;
            const std::size_t length = decodeUtf8(bytes + i, n - i, &cp);
            i += cp == kNoCodePoint ? 1 : length;
        }
        return Text(text, i);
    }
};

template <> struct Names<char16_t> {
    using Text = std::u16string;
    static bool native(const Text& name, std::string& path) {
        return pathFromWide(name.c_str(), path);
    }
    // Up to three units of the prefix, without the first half of a surrogate
    // pair whose second half is cut off.
    static Text prefix(const char16_t* text) {
        Text out = text ? Text(text).substr(0, 3) : Text();
        if (out.size() == 3 && out[2] >= 0xD800 && out[2] <= 0xDBFF) out.pop_back();
        return out;
    }
};

template <typename Char> std::basic_string<Char> hexName(unsigned number) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::basic_string<Char> digits;
    do {
        digits.insert(digits.begin(), static_cast<Char>(kDigits[number & 0xF]));
        number >>= 4;
    } while (number);
    for (const char c : {'.', 't', 'm', 'p'})
        digits += static_cast<Char>(c);
    return digits;
}

// GetTempFileName in either width; `name` receives the name formed.
template <typename Char>
UINT tempFileName(const Char* folder, const Char* prefix, UINT unique,
                  std::basic_string<Char>& name) {
    using Text = std::basic_string<Char>;
    Text base = folder;
    if (!base.empty() && base.back() != '/' && base.back() != '\\') base += static_cast<Char>('/');
    base += Names<Char>::prefix(prefix);
    // Room for up to 4 hex digits, ".tmp" and the terminator in MAX_PATH.
    if (base.size() + 9 > MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    if (unique != 0) {
        unique &= 0xFFFF;
        name = base + hexName<Char>(unique);
        SetLastError(ERROR_SUCCESS);
        return unique;
    }
    unsigned number = nameSeed() & 0xFFFF;
    for (unsigned tried = 0; tried < 0x10000; ++tried, number = (number + 1) & 0xFFFF) {
        if (number == 0) continue;
        const Text candidate = base + hexName<Char>(number);
        std::string path;
        if (!Names<Char>::native(candidate, path)) return 0;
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

template <typename Char>
UINT tempFileNameChecked(const Char* folder, const Char* prefix, UINT unique, Char* name) {
    if (!folder || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::basic_string<Char> made;
    const UINT used = tempFileName(folder, prefix, unique, made);
    if (used) copyOut(made, MAX_PATH, name);
    return used;
}

} // namespace

} // namespace docrt::posix

using namespace docrt::posix;

extern "C" DWORD GetTempPathW(DWORD chars, LPWSTR buffer) {
    return copyOut(tempFolderWide(), chars, buffer);
}

extern "C" DWORD GetTempPathA(DWORD chars, LPSTR buffer) {
    return copyOut(tempFolderBytes(), chars, buffer);
}

extern "C" UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
    return tempFileNameChecked(folder, prefix, unique, name);
}

extern "C" UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
    return tempFileNameChecked(folder, prefix, unique, name);
}
