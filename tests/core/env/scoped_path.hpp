// Points PATH at a temporary directory holding exactly the given fake tools.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace zorvel::env {

class ScopedPath {
public:
    explicit ScopedPath(const std::vector<const char*>& tools) {
        const char* old = std::getenv("PATH");
        old_ = old ? std::optional<std::string>(old) : std::nullopt;
        for (const char* tool : tools)
            ::chmod(dir_.write(tool, "#!/bin/sh\n").c_str(), 0755);
        ::setenv("PATH", dir_.path().c_str(), 1);
    }

    ~ScopedPath() {
        if (old_)
            ::setenv("PATH", old_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }

private:
    test::TempDir dir_;
    std::optional<std::string> old_;
};

} // namespace zorvel::env
