// The Windows Cloud Files replies as key-and-type tables, and the sanitisers every Windows
// command applies to daemon texts (HRESULTs, optional labels, provider status labels).
#pragma once

#include "shape_reader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace larkspan::desktop::zorvelfs::detail {

[[nodiscard]] Result<Json> read_windows_register(const Json& value);
[[nodiscard]] Result<Json> read_windows_unregister(const Json& value);
[[nodiscard]] Result<Json> read_windows_inspect(const Json& value);
[[nodiscard]] Result<Json> read_windows_connections(const Json& value);
[[nodiscard]] Result<Json> read_windows_connect(const Json& value);
[[nodiscard]] Result<Json> read_windows_disconnect(const Json& value);
[[nodiscard]] Result<Json> read_windows_placeholders(const Json& value);
[[nodiscard]] Result<Json> read_windows_availability(const Json& value);
[[nodiscard]] Result<Json> read_windows_repair(const Json& value);

// None stays none; trimmed; blank is none; at most 32 bytes of hex digits, x, X, _ and -.
[[nodiscard]] Result<std::optional<std::string>>
sanitize_windows_hresult(const std::optional<std::string>& value);
[[nodiscard]] Result<std::optional<std::string>> sanitize_windows_cloud_optional_label(
    const std::optional<std::string>& value, std::string_view label, std::size_t max_bytes);
[[nodiscard]] Result<std::vector<std::string>>
sanitize_windows_cloud_status_labels(std::vector<std::string> labels);

} // namespace larkspan::desktop::zorvelfs::detail
