// Temporary directories and workspaces for tests; removed on destruction unless
// LARKSPAN_KEEP_TEST_DIRS is set in the environment.
#pragma once

#include <filesystem>
#include <string_view>

namespace zorvel::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes `content` to `relative` below the directory, creating parents.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// A workspace root in a temporary directory (canonical path, no `.zorvel` yet).
class TempWorkspace {
public:
    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }

    std::filesystem::path write(std::string_view relative, std::string_view content) const {
        return dir_.write(relative, content);
    }

    [[nodiscard]] std::filesystem::path state_db() const {
        return root() / ".zorvel" / "state" / "larkspan.sqlite";
    }

private:
    TempDir dir_;
};

} // namespace zorvel::test
