// The plan of a macOS File Provider domain for a workspace scope: identifiers, display
// name and storage path, validated, with the preflight and the placeholder plan. A plan
// only: no domain is registered and no platform interface is called.
#pragma once

#include <zorvel/error.hpp>
#include <zorvel/support/json.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/native_preflight.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zorvel::vfs {

struct MacosFileProviderDomainPlanOptions {
    std::optional<std::string> domain_identifier{};
    std::optional<std::string> display_name{};
    std::optional<std::string> extension_bundle_identifier{};
    std::optional<std::string> document_storage_path{};
    std::uint64_t limit = 1000;
};

struct MacosFileProviderDomainPlan {
    std::string root{};
    std::string path{};
    std::string domain_identifier{};
    std::string display_name{};
    std::string extension_bundle_identifier{};
    std::string document_storage_path{};
    NativeAdapterPreflight preflight{};
    NativePlaceholderPlan placeholder_plan{};
};

[[nodiscard]] std::string safe_reverse_dns_suffix(std::string_view text);

[[nodiscard]] Result<MacosFileProviderDomainPlan>
plan_macos_file_provider_domain(const std::filesystem::path& root,
                                std::string_view path,
                                const MacosFileProviderDomainPlanOptions& options);

[[nodiscard]] json::OrderedJson to_json(const MacosFileProviderDomainPlan& plan);

} // namespace zorvel::vfs
