// Fake `#!/bin/sh` tools in temporary directories, for search paths made by tests.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace zorvel::setup::test {

// Writes an executable shell script named `name` below `dir` and returns its path.
inline std::filesystem::path write_fake_tool(const zorvel::test::TempDir& dir,
                                             std::string_view name,
                                             std::string_view body = "echo 1.0.0\n") {
    const auto path = dir.write(name, "#!/bin/sh\n" + std::string(body));
    ::chmod(path.c_str(), 0755);
    return path;
}

// Points RUSTUP_HOME at a folder holding the named toolchains for one test; `components`
// is written as every toolchain's `lib/rustlib/components` list when given.
class ScopedRustupHome {
public:
    explicit ScopedRustupHome(const std::vector<std::string>& toolchains,
                              std::optional<std::string> components = std::nullopt) {
        const char* old = std::getenv("RUSTUP_HOME");
        old_ = old ? std::optional<std::string>(old) : std::nullopt;
        for (const auto& name : toolchains) {
            std::filesystem::create_directories(home_.path() / "toolchains" / name / "bin");
            if (components)
                home_.write("toolchains/" + name + "/lib/rustlib/components", *components);
        }
        ::setenv("RUSTUP_HOME", home_.path().c_str(), 1);
    }

    ~ScopedRustupHome() {
        if (old_)
            ::setenv("RUSTUP_HOME", old_->c_str(), 1);
        else
            ::unsetenv("RUSTUP_HOME");
    }

    ScopedRustupHome(const ScopedRustupHome&) = delete;
    ScopedRustupHome& operator=(const ScopedRustupHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return home_.path(); }

private:
    zorvel::test::TempDir home_;
    std::optional<std::string> old_;
};

// Sets one variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value)
        : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }

    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace zorvel::setup::test
