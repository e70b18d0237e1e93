// Where a download may land: checked before the request and again before the link.
#include <zorvel/objects/restore_target.hpp>
#include <zorvel/objects/store.hpp>
#include <zorvel/provider/download.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

namespace zorvel::provider {

namespace fs = std::filesystem;

namespace {

// Core failures of the target rules carry the system's own sentences.
ProviderError plain_error(const ZorvelError& error) {
    if (error.kind() == ErrorKind::InvalidCommand)
        return provider_error(error.text());
    return from_core(error);
}

ProviderResult<std::string> normalized_target(std::string_view target_path) {
    const std::string_view trimmed = text::trim(target_path);
    if (trimmed.empty())
        return provider_fail(provider_error("provider download target path must not be empty"));
    return objects::normalize_slash_path(trimmed);
}

} // namespace

ProviderResult<fs::path> relative_path_from_slash(std::string_view text) {
    const fs::path given{std::string(text)};
    fs::path out;
    for (const auto& part : given) {
        const std::string& name = part.native();
        if (name.empty() || name == ".")
            continue;
        if (name == ".." || name == "/")
            return provider_fail(
                provider_error("provider download target path must stay inside the workspace"));
        out /= part;
    }
    return out;
}

ProviderResult<fs::path> ensure_safe_provider_restore_parent(const fs::path& root,
                                                             const fs::path& relative) {
    auto parent = objects::ensure_safe_restore_parent(root, relative, objects::ParentWalk::create);
    if (!parent)
        return provider_fail(plain_error(parent.error()));
    return *parent;
}

ProviderResult<void> preflight_provider_download_target(const fs::path& root,
                                                        std::string_view target_path) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return provider_fail(
            provider_error("workspace root `" + display_path(root) + "` is not a directory"));
    ZORVEL_PROVIDER_TRY_ASSIGN(const std::string target, normalized_target(target_path));
    ZORVEL_PROVIDER_TRY_ASSIGN(const fs::path relative, relative_path_from_slash(target));
    if (!relative.empty())
        if (auto reserved = objects::reject_reserved_target(relative, target); !reserved)
            return provider_fail(plain_error(reserved.error()));
    if (auto walked =
            objects::ensure_safe_restore_parent(root, relative, objects::ParentWalk::check);
        !walked)
        return provider_fail(plain_error(walked.error()));
    if (auto existing = objects::refuse_existing_target(root / relative, target); !existing)
        return provider_fail(plain_error(existing.error()));
    return {};
}

fs::path provider_download_tmp_path(const fs::path& directory) {
    files::sweep_temporaries(directory);
    return directory / files::temporary_name();
}

} // namespace zorvel::provider
