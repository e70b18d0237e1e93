// The page's view of one provider-hydration job row (`DesktopProviderHydrationJobResult`):
// metadata only, never the result document, the error text or the repair actions.
#pragma once

#include "native_records.hpp"

#include <filesystem>

namespace larkspan::desktop::zorvelfs::detail {

// Fails when the row is of another kind or carries a disclosure flag or secret-looking text.
[[nodiscard]] Result<OrderedJson>
desktop_provider_hydration_job_result(const std::filesystem::path& root,
                                      const DaemonNativeWorkerJobResponse& job,
                                      bool auth_required);

} // namespace larkspan::desktop::zorvelfs::detail
