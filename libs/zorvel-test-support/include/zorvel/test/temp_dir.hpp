// Temporary directories and workspaces for tests; removed on destruction unless
// LARKSPAN_KEEP_TEST_DIRS is set in the environment.
#pragma once

#include <filesystem>
#include <string>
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

    // Writes the settings file `.zorvel/local/{name}` as Larkspan does for the person, with
    // this machine's MAC beside it.
    std::filesystem::path write_settings(std::string_view name, std::string_view content) const;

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

    std::filesystem::path write_settings(std::string_view name, std::string_view content) const {
        return dir_.write_settings(name, content);
    }

    [[nodiscard]] std::filesystem::path state_db() const {
        return root() / ".zorvel" / "state" / "larkspan.sqlite";
    }

private:
    TempDir dir_;
};

// While alive, the process has a fresh home (`HOME`, and its state folder), and so another
// key: what is made then (a state database, a settings file) is a stranger's, as one that
// came with a folder. Test processes otherwise share one home in this user's temporary
// directory (and the programs they start inherit it), never the user's real state folder.
// When it ends, the process's own home has a key, as a machine that has used Larkspan does.
class StateHome {
public:
    StateHome();
    ~StateHome();
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return home_.path(); }

private:
    TempDir home_;
    std::string previous_;
    std::string previous_home_;
};

// `depth` nested folders all named `folder` below `base`, holding the file `leaf`, made and
// removed through descriptors: the deepest path may be longer than one call can name.
class DeepTree {
public:
    DeepTree(std::filesystem::path base, std::string folder, int depth, std::string leaf);
    ~DeepTree();
    DeepTree(const DeepTree&) = delete;
    DeepTree& operator=(const DeepTree&) = delete;

    // The leaf below `base`, `/`-separated.
    [[nodiscard]] std::string leaf_below_base() const;

private:
    std::filesystem::path base_;
    std::string folder_;
    int depth_;
    std::string leaf_;
};

} // namespace zorvel::test
