// Corepack's own cache: whether the package-manager release a project pins is already
// downloaded, so running it through Corepack needs no network.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zorvel::setup {

// `COREPACK_HOME`, else `XDG_CACHE_HOME/node/corepack`, else `HOME/.cache/node/corepack`;
// none without any of them.
[[nodiscard]] std::optional<std::filesystem::path> corepack_home();

// Whether the executable found on the search path is Corepack or one of its shims (`pnpm`
// or `yarn` linked into Corepack's folder): each fetches the release a project pins.
[[nodiscard]] bool is_corepack_program(const std::filesystem::path& found);

// Whether `home` holds `manager` at `version` (a `+sha…` suffix ignored), in the layout of
// current Corepack (`v1/<manager>/<version>`) or of older ones (`<manager>/<version>`).
[[nodiscard]] bool corepack_has_release(const std::filesystem::path& home,
                                        std::string_view manager,
                                        std::string_view version);

} // namespace zorvel::setup
