// Real source trees installed on this machine, none of which holds a live secret: what the
// content screen finds in them is a false positive. Shared by the suite and the bench.
#pragma once

#include <zorvel/rules/rules.hpp>
#include <zorvel/support/secret_text.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>

namespace zorvel::test {

struct SourceTree {
    std::string name;
    std::filesystem::path root;
};

struct CorpusFinding {
    std::filesystem::path path;
    secrets::ContentSecret found = secrets::ContentSecret::none;
};

struct CorpusResult {
    std::size_t files = 0;
    std::vector<CorpusFinding> findings;
};

// The trees, the web UI's installed packages among them when `ui_root` holds them.
inline std::vector<SourceTree> source_trees(const std::filesystem::path& ui_root) {
    return {
        {"python-stdlib", "/usr/lib/python3.11"},
        {"c++-headers", "/usr/include/c++/12"},
        {"glib-headers", "/usr/include/glib-2.0"},
        {"openssl-headers", "/usr/include/openssl"},
        {"ui-packages", ui_root / "node_modules"},
    };
}

// Every regular file below `root` (no link followed, `__pycache__` left out as what Python
// wrote, not source), in a fixed order, judged as a file going out is.
inline CorpusResult screen_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    CorpusResult out;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec),
         end;
         it != end;
         it.increment(ec)) {
        if (ec)
            break;
        if (it->is_directory(ec) && it->path().filename() == "__pycache__") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(ec) || !it->is_regular_file(ec))
            continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        ++out.files;
        const auto found = rules::content_secret_at(AT_FDCWD, file.c_str());
        if (found != secrets::ContentSecret::none)
            out.findings.push_back({file, found});
    }
    return out;
}

} // namespace zorvel::test
