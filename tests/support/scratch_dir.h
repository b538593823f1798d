// A fresh, empty folder for one test, removed with everything in it when the
// object goes out of scope. Paths come as UTF-8 (`path`), in the ANSI form for
// the 8-bit calls (`ansi`, ASCII names only) and as 16-bit text (`wide`).
#pragma once

#include "platform/win32_api.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace docrt::test {

class ScratchDir {
  public:
    ScratchDir() {
        static std::atomic<unsigned> counter{0};
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            const std::string name = "docrt-test-" + std::to_string(processId()) + "-" +
                                     std::to_string(counter.fetch_add(1));
            std::error_code ec;
            if (std::filesystem::create_directory(base / name, ec)) {
                root_ = base / name;
                break;
            }
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        // Read-only files and folders would stop remove_all on some systems.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
#if defined(_WIN32)
            SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
#else
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
#endif
        }
        std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& root() const {
        return root_;
    }
    std::string path(const std::string& name = "") const {
        return name.empty() ? root_.u8string() : (root_ / name).u8string();
    }
    std::string ansi(const std::string& name = "") const {
        return path(name);
    }
    std::u16string wide(const std::string& name = "") const {
        const std::u16string w = (name.empty() ? root_ : root_ / name).u16string();
        return w;
    }

  private:
    static unsigned long processId() {
#if defined(_WIN32)
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(::getpid());
#endif
    }
    std::filesystem::path root_;
};

} // namespace docrt::test
