// What a person saved for a workspace about where credentials go: the credential variable
// names and endpoint of the sync provider settings and the endpoints of the desktop's saved
// cloud access, each endpoint with the kind of credential it was saved for, as
// `object_providers::check_credential_variable` takes them.
#pragma once

#include <zorvel/object_providers/credentials.hpp>

#include <filesystem>

namespace zorvel::sync_config {

// Reads both files; one missing, unreadable or invalid names nothing (the shape rule
// still holds). Never fails.
[[nodiscard]] object_providers::SavedCredentialRoutes
saved_credential_routes(const std::filesystem::path& root);

} // namespace zorvel::sync_config
