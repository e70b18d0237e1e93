// A workspace with one Node project (`.nvmrc`, package.json, a lock file) and a PATH that
// holds only a folder of fake tools, restored when the fixture goes away.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan::desktop::setup::test {

class NodeProjectWorkspace {
public:
    NodeProjectWorkspace() {
        const char* old = std::getenv("PATH");
        if (old != nullptr)
            saved_path_ = old;
        // Outside the workspace: a version probe never runs a program that lives inside it.
        tools_ = tools_dir_.path();
        ::setenv("PATH", tools_.c_str(), 1);
        workspace_.write(".nvmrc", "20.11.1\n");
        workspace_.write("package.json", "{\n  \"name\": \"web\",\n  \"version\": \"1.0.0\"\n}\n");
        workspace_.write("package-lock.json", "{\"lockfileVersion\": 3}\n");
    }

    ~NodeProjectWorkspace() {
        if (saved_path_)
            ::setenv("PATH", saved_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

    NodeProjectWorkspace(const NodeProjectWorkspace&) = delete;
    NodeProjectWorkspace& operator=(const NodeProjectWorkspace&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return workspace_.root(); }

    [[nodiscard]] std::filesystem::path state_db() const { return workspace_.state_db(); }

    std::filesystem::path write(std::string_view relative, std::string_view content) const {
        return workspace_.write(relative, content);
    }

    // A shell script on PATH under `name`.
    void tool(std::string_view name, std::string_view body) const {
        const auto path = tools_ / std::string(name);
        tools_dir_.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

private:
    zorvel::test::TempWorkspace workspace_;
    zorvel::test::TempDir tools_dir_;
    std::filesystem::path tools_;
    std::optional<std::string> saved_path_;
};

} // namespace larkspan::desktop::setup::test
