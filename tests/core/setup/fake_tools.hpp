// Fake `#!/bin/sh` tools in temporary directories, for search paths made by tests.
#pragma once

#include <zorvel/test/temp_dir.hpp>

#include <filesystem>
#include <string>
#include <string_view>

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

} // namespace zorvel::setup::test
