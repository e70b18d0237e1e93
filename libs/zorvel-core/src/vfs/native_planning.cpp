#include <zorvel/paths/names.hpp>
#include <zorvel/paths/paths.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/vfs/linux_fuse3_plan.hpp>
#include <zorvel/vfs/native_planning.hpp>
#include <zorvel/vfs/provider.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace zorvel::vfs {

namespace {

struct AdapterActions {
    std::string_view directory;
    std::string_view file;
    std::string_view trigger;
};

AdapterActions actions_of(NativeAdapterKind kind) {
    switch (kind) {
    case NativeAdapterKind::LinuxFuse3:
        return {"serve_virtual_directory", "serve_virtual_file_placeholder", "fuse_open_or_read"};
    case NativeAdapterKind::MacosFileProvider:
        return {"create_directory_placeholder",
                "create_file_placeholder",
                "file_provider_fetch_contents"};
    case NativeAdapterKind::WindowsCloudFiles:
        return {
            "create_directory_placeholder", "create_file_placeholder", "cloud_files_fetch_data"};
    }
    return {"serve_virtual_directory", "serve_virtual_file_placeholder", "fuse_open_or_read"};
}

// Every adapter's plan names a path as `list_path` does, so `./c.txt`, `e/` and `g//h.txt`
// entries neither break a plan nor plan a directory twice.
std::string report_path(std::string_view path) {
    return clean_virtual_path(path);
}

void collect_parent_dirs(std::string_view path, std::set<std::string>& dirs) {
    auto slash = path.rfind('/');
    while (slash != std::string_view::npos && slash > 0) {
        dirs.emplace(path.substr(0, slash));
        slash = path.rfind('/', slash - 1);
    }
}

template <class T>
void put_optional_field(json::Json& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

paths::NameSystem name_system_of(NativeAdapterKind adapter) {
    switch (adapter) {
    case NativeAdapterKind::LinuxFuse3:
        return paths::NameSystem::posix;
    case NativeAdapterKind::MacosFileProvider:
        return paths::NameSystem::apple;
    case NativeAdapterKind::WindowsCloudFiles:
        return paths::NameSystem::windows;
    }
    return paths::NameSystem::windows;
}

// Long enough to name the entry, short enough that no outside text comes back whole.
std::string ticked(std::string_view text) {
    constexpr std::size_t k_limit = 80;
    if (text.size() <= k_limit)
        return "`" + std::string(text) + "`";
    return "`" + std::string(text.substr(0, k_limit)) + "...`";
}

} // namespace

std::optional<std::string> native_path_refusal(const std::filesystem::path& root,
                                               std::string_view path,
                                               NativeAdapterKind adapter) {
    auto checked = paths::resolve_under_root(root, path, paths::PathUse::incoming);
    if (!checked)
        return checked.error().message();
    // The FUSE tree takes only what its own path rule takes; one odd name never fails the
    // whole mount plan.
    if (adapter == NativeAdapterKind::LinuxFuse3)
        if (auto virtual_path = normalize_linux_fuse3_virtual_path(checked->relative);
            !virtual_path)
            return virtual_path.error().message();
    const auto system = name_system_of(adapter);
    std::string_view rest = checked->relative;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto name = rest.substr(0, slash);
        if (const auto reason = paths::name_refusal(name, system))
            return "path " + ticked(checked->relative) + " cannot be placed by `"
                   + std::string(native_adapter_label(adapter)) + "`: the name " + ticked(name)
                   + " " + *reason;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return std::nullopt;
}

bool path_in_scope(std::string_view candidate, std::string_view scope) {
    if (scope == "." || candidate == scope)
        return true;
    return candidate.size() > scope.size() && candidate.starts_with(scope)
           && candidate[scope.size()] == '/';
}

Result<NativePlaceholderPlan> plan_native_placeholders(const std::filesystem::path& root,
                                                       std::string_view path,
                                                       std::uint64_t limit,
                                                       NativeAdapterKind adapter) {
    const RealDirectoryProvider provider(root);
    ZORVEL_TRY_ASSIGN(auto plans, provider.hydration_plans_under(path));
    // A placeholder is content from outside: none is planned where the rules keep things
    // local-only or blocked, through a link, or under a name the adapter's volume reads
    // as another entry.
    std::erase_if(plans, [&](const VfsHydrationPlan& plan) {
        return native_path_refusal(root, plan.path, adapter).has_value();
    });
    const auto kept = std::clamp<std::uint64_t>(limit, 1, k_max_native_placeholder_limit);
    NativePlaceholderPlan out{.root = display_path(root),
                              .path = report_path(path),
                              .adapter = adapter,
                              .capabilities = native_adapter_capabilities(adapter),
                              .candidate_file_count = plans.size()};
    out.truncated = kept < plans.size();
    if (plans.size() > kept)
        plans.resize(kept);
    out.planned_file_count = plans.size();
    const auto actions = actions_of(adapter);

    std::set<std::string> dirs;
    for (const auto& plan : plans)
        collect_parent_dirs(report_path(plan.path), dirs);
    // Keys "0:dir" and "1:file" put every directory before every file, each in path order.
    std::map<std::string, NativePlaceholderOperation> ordered;
    for (const auto& dir : dirs)
        ordered["0:" + dir] = NativePlaceholderOperation{
            .path = dir, .is_dir = true, .action = std::string(actions.directory)};
    out.directory_operation_count = ordered.size();
    for (const auto& plan : plans) {
        const auto file_path = report_path(plan.path);
        ordered["1:" + file_path] =
            NativePlaceholderOperation{.path = file_path,
                                       .is_dir = false,
                                       .action = std::string(actions.file),
                                       .hydration_trigger = std::string(actions.trigger),
                                       .source = plan.source,
                                       .provider = plan.provider,
                                       .size = plan.size,
                                       .sha256 = plan.sha256,
                                       .bucket = plan.bucket,
                                       .object_key = plan.object_key,
                                       .requires_download_lease = plan.requires_download_lease};
    }
    out.operations.reserve(ordered.size());
    for (auto& [key, operation] : ordered)
        out.operations.push_back(std::move(operation));
    out.operation_count = out.operations.size();
    return out;
}

Result<NativeAdapterOperationPlan>
plan_native_adapter_operations(const std::filesystem::path& root,
                               std::string_view path,
                               const NativeAdapterOperationPlanOptions& options,
                               const std::vector<state::StateVfsAvailabilityIntent>& intents) {
    ZORVEL_TRY_ASSIGN(auto placeholders,
                      plan_native_placeholders(root, path, options.limit, options.adapter));
    const std::string adapter(native_adapter_label(options.adapter));
    NativeAdapterOperationPlan out{.root = placeholders.root,
                                   .path = placeholders.path,
                                   .adapter = options.adapter,
                                   .truncated = placeholders.truncated};
    for (const auto& op : placeholders.operations)
        out.operations.push_back(state::StateVfsNativeOperationDraft{
            .adapter = adapter,
            .path = op.path,
            .action = op.action,
            .is_dir = op.is_dir,
            .hydration_trigger = op.hydration_trigger,
            .source = "placeholder_plan",
            .provider = op.provider,
            .size = op.size,
            .sha256 = op.sha256,
            .requires_download_lease = op.requires_download_lease,
            .requested_by = options.requested_by,
            .device_id = options.device_id,
            .session = options.session});
    out.placeholder_operation_count = out.operations.size();
    const auto scope = report_path(path);
    for (const auto& intent : intents) {
        if (intent.cleared_at || !path_in_scope(intent.path, scope)
            || native_path_refusal(root, intent.path, options.adapter))
            continue;
        out.operations.push_back(state::StateVfsNativeOperationDraft{
            .adapter = adapter,
            .path = intent.path,
            .action = intent.intent == "pinned" ? "mark_pinned" : "mark_evictable",
            .source = "availability_intent",
            .availability_intent = intent.intent,
            .requested_by = options.requested_by ? options.requested_by : intent.requested_by,
            .device_id = options.device_id ? options.device_id : intent.device_id,
            .session = options.session ? options.session : intent.session});
    }
    out.availability_operation_count = out.operations.size() - out.placeholder_operation_count;
    for (const auto& draft : out.operations)
        ZORVEL_TRY(state::validate_vfs_native_operation_draft(draft));
    out.operation_count = out.operations.size();
    return out;
}

namespace {

// Unknown facts of an operation are left out, not null.
constexpr auto k_native_placeholder_operation_fields = std::tuple{
    fields::field("path", &NativePlaceholderOperation::path),
    fields::field("is_dir", &NativePlaceholderOperation::is_dir),
    fields::field("action", &NativePlaceholderOperation::action),
    fields::field("requires_download_lease", &NativePlaceholderOperation::requires_download_lease),
    fields::nothing_returned(),
    fields::field_or_absent("hydration_trigger", &NativePlaceholderOperation::hydration_trigger),
    fields::field_or_absent("source", &NativePlaceholderOperation::source),
    fields::field_or_absent("provider", &NativePlaceholderOperation::provider),
    fields::field_or_absent("size", &NativePlaceholderOperation::size),
    fields::field_or_absent("sha256", &NativePlaceholderOperation::sha256),
    fields::field_or_absent("bucket", &NativePlaceholderOperation::bucket),
    fields::field_or_absent("object_key", &NativePlaceholderOperation::object_key)};

constexpr auto k_native_placeholder_plan_fields = std::tuple{
    fields::field("root", &NativePlaceholderPlan::root),
    fields::field("path", &NativePlaceholderPlan::path),
    fields::computed(
        "adapter",
        [](const NativePlaceholderPlan& plan) { return native_adapter_label(plan.adapter); }),
    fields::field("capabilities", &NativePlaceholderPlan::capabilities),
    fields::field("candidate_file_count", &NativePlaceholderPlan::candidate_file_count),
    fields::field("planned_file_count", &NativePlaceholderPlan::planned_file_count),
    fields::field("directory_operation_count", &NativePlaceholderPlan::directory_operation_count),
    fields::field("operation_count", &NativePlaceholderPlan::operation_count),
    fields::field("truncated", &NativePlaceholderPlan::truncated),
    fields::nested(
        "operations", &NativePlaceholderPlan::operations, k_native_placeholder_operation_fields),
    fields::nothing_returned()};

constexpr auto k_native_adapter_operation_plan_fields =
    std::tuple{fields::field("root", &NativeAdapterOperationPlan::root),
               fields::field("path", &NativeAdapterOperationPlan::path),
               fields::computed("adapter",
                                [](const NativeAdapterOperationPlan& plan) {
                                    return native_adapter_label(plan.adapter);
                                }),
               fields::field("placeholder_operation_count",
                             &NativeAdapterOperationPlan::placeholder_operation_count),
               fields::field("availability_operation_count",
                             &NativeAdapterOperationPlan::availability_operation_count),
               fields::field("operation_count", &NativeAdapterOperationPlan::operation_count),
               fields::field("truncated", &NativeAdapterOperationPlan::truncated),
               fields::field("operations", &NativeAdapterOperationPlan::operations),
               fields::constant("mutates_filesystem", false),
               fields::constant("native_api_called", false),
               fields::nothing_returned()};

} // namespace

json::OrderedJson to_json(const NativePlaceholderOperation& op) {
    return fields::write(op, k_native_placeholder_operation_fields);
}

json::OrderedJson to_json(const NativePlaceholderPlan& plan) {
    return fields::write(plan, k_native_placeholder_plan_fields);
}

json::OrderedJson to_json(const NativeAdapterOperationPlan& plan) {
    return fields::write(plan, k_native_adapter_operation_plan_fields);
}

} // namespace zorvel::vfs
