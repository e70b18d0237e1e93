// What a version manager's shim would run, for the version cache's key: a shim whose own
// file never changes still runs another program once the version it selects or the
// install behind it changes.
#pragma once

#include <filesystem>
#include <string>

namespace zorvel::setup::detail {

// The identity (path, size, modification and change time) of the program the executable
// `found` hands over to when it is a rustup proxy or the shim of pyenv, rbenv, nodenv,
// goenv or asdf, resolved from the manager's own files; for a mise shim, the identity of
// the files mise selects versions from and of its installs. Empty for anything else.
[[nodiscard]] std::string shim_target_identity(const std::filesystem::path& found,
                                               const std::filesystem::path& root);

} // namespace zorvel::setup::detail
