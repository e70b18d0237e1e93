// Small helpers shared by the git tests: file:// URLs and repositories with a pushed
// bare remote.
#pragma once

#include <zorvel/test/git_repo.hpp>

#include <filesystem>
#include <string>

namespace zorvel::git::test_support {

inline std::string file_url(const std::filesystem::path& path) {
    return "file://" + path.string();
}

// A committed repository whose `origin` is a bare remote reached by a file:// URL (a
// plain path would make git ignore `--filter`); main is pushed. Returns the bare path.
inline std::filesystem::path publish(const zorvel::test::GitRepo& repo) {
    repo.write("README.md", "hello\n");
    repo.write("src/main.cpp", "int main() {}\n");
    repo.commit_all("first");
    const auto bare = repo.add_bare_remote();
    repo.git({"remote", "set-url", "origin", file_url(bare)});
    repo.push();
    return bare;
}

} // namespace zorvel::git::test_support
