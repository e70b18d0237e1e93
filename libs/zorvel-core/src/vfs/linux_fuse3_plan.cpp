/*
 * Turns a placeholder plan into an inode-numbered tree for a Linux FUSE3 mount and reports what
 * mounting and reading it would take. Planned paths are normalized, given their implied parent
 * directories, checked, and numbered so that parents come before children. Lookups, child lists
 * and read plans then work from that tree, and a mount plan combines it with a preflight result
 * and counts of the provider downloads it would need. The JSON writers at the end describe the
 * result without file contents or secret values.
 */
#include <zorvel/daemon/routes.hpp>
#include <zorvel/paths/names.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/vfs/linux_fuse3_plan.hpp>
#include <zorvel/vfs/virtual_paths.hpp>

#include <algorithm>
#include <set>

namespace zorvel::vfs {

namespace {

// Providers for which a read plan can name a download. With any other, the request lists
// `downloadable_provider` as missing and shows `<provider-kind>` in its arguments.
constexpr std::array<std::string_view, 4> k_downloadable = {"s3", "r2", "minio", "custom"};

ZorvelError refuse(std::string text) {
    return ZorvelError::invalid_command(std::move(text));
}

// Gives the key under which the parent sits in `by_path_`: `a/b/c.txt` gives `a/b`, and a
// top-level `c.txt` gives `.`, the root's own path.
std::string parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return ".";
    return std::string(path.substr(0, slash));
}

// Leaves the key out when there is no value, so readers of the JSON must test for its presence
// rather than for null.
template <class T>
void put_optional(json::OrderedJson& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

} // namespace

// Checks the raw components before cleaning the path, because cleaning could fold a `..` away and
// hide that it was there. Backslashes become slashes first, so `a\..\b` is split and refused like
// `a/../b`.
Result<std::string> normalize_linux_fuse3_virtual_path(std::string_view path) {
    // Trimming serves this test alone; the path keeps its outer spaces. Passing it also guarantees
    // a first character for the `front()` call below.
    if (text::trim(path).empty())
        return fail(refuse("Linux FUSE3 virtual path is required"));
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (slashed.front() == '/')
        return fail(refuse("Linux FUSE3 virtual path must be workspace-relative"));
    std::size_t start = 0;
    // The bound includes the size itself, so a trailing slash yields one last empty component. For
    // `a/b` the parts start at 0 and 2, then `start` becomes 4, past the size of 3, and the loop
    // ends.
    while (start <= slashed.size()) {
        auto end = slashed.find('/', start);
        if (end == std::string::npos)
            end = slashed.size();
        const std::string_view part(slashed.data() + start, end - start);
        // A trailing colon counts as a root just in the first component: `C:/x` is refused, while
        // `a/b:` passes this test.
        if (part == ".." || (!part.empty() && part.back() == ':' && start == 0))
            return fail(
                refuse("Linux FUSE3 virtual path cannot contain traversal or root components"));
        start = end + 1;
    }
    // The same spelling `list_path` shows: `./c.txt`, `e/` and `g//h.txt` name `c.txt`, `e`
    // and `g/h.txt`.
    std::string clean = clean_virtual_path(slashed);
    // Spellings such as `.` and `./` pass the component check and end up here. The root node is
    // made by the tree itself, so a plan may not supply one.
    if (clean == ".")
        return fail(refuse("Linux FUSE3 virtual path cannot target the root node"));
    return clean;
}

Result<void> validate_linux_fuse3_child_name(std::string_view name) {
    // The explicit length of 3 keeps the NUL in the set of refused characters; without it the view
    // would stop after the backslash.
    if (name.empty() || name == "." || name == ".."
        || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return fail(refuse("Linux FUSE3 child name must be a single safe path segment"));
    return {};
}

// Works in two passes: the first gathers one draft per path and fills in directories the plan
// merely implies, the second numbers the drafts and links them to their parents. A refusal in
// either pass drops the whole tree, so callers do not see a partly built one.
Result<LinuxFuse3VirtualTree>
LinuxFuse3VirtualTree::from_placeholder_plan(const NativePlaceholderPlan& plan) {
    if (plan.adapter != NativeAdapterKind::LinuxFuse3)
        return fail(refuse("Linux FUSE3 virtual tree requires a linux_fuse3 placeholder plan"));
    // The sorted order matters: a path sorts after its own prefixes, as `g` comes before
    // `g/h.txt`, so the second pass meets a parent before its children. An unordered map would
    // break the parent lookup there.
    std::map<std::string, LinuxFuse3VirtualNode, std::less<>> drafts;
    for (const auto& op : plan.operations) {
        ZORVEL_TRY_ASSIGN(const auto path, normalize_linux_fuse3_virtual_path(op.path));
        // For `a/b/c.txt` this drafts `a` and then `a/b` as directories. `try_emplace` leaves a
        // draft that already exists untouched.
        for (auto slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            if (slash > 0)
                drafts.try_emplace(path.substr(0, slash), LinuxFuse3VirtualNode{.is_dir = true});
        LinuxFuse3VirtualNode draft{.is_dir = op.is_dir};
        // Directories carry no source, digest or download data, whatever the operation says.
        if (!op.is_dir) {
            draft.source = op.source;
            draft.provider = op.provider;
            draft.size = op.size;
            draft.sha256 = op.sha256;
            draft.bucket = op.bucket;
            draft.object_key = op.object_key;
            draft.hydration_trigger = op.hydration_trigger;
            draft.requires_download_lease = op.requires_download_lease;
        }
        // A path drafted earlier as the other kind is a conflict. When the kinds agree, the later
        // operation replaces the earlier draft, so repeated paths still yield one node.
        const auto found = drafts.find(path);
        if (found != drafts.end() && found->second.is_dir != draft.is_dir)
            return fail(refuse("Linux FUSE3 virtual path " + path
                               + " is planned as both file and directory"));
        drafts.insert_or_assign(path, std::move(draft));
    }

    LinuxFuse3VirtualTree tree;
    tree.nodes_.reserve(drafts.size() + 1);
    // The root takes inode 1 at index 0, which sets the rule for this tree that a node's inode is
    // its index plus one. The sort below and the quick path in `read_hydration_plan` use that
    // rule.
    tree.nodes_.push_back(LinuxFuse3VirtualNode{.inode = 1, .path = ".", .is_dir = true});
    tree.by_path_.emplace(".", 1);
    tree.directory_count_ = 1;
    for (auto& [path, draft] : drafts) {
        // The root entry was added to `by_path_` beforehand, so a top-level path finds its parent
        // under `.` with inode 1.
        const auto parent = parent_of(path);
        const auto parent_inode = tree.by_path_.find(parent);
        if (parent_inode == tree.by_path_.end())
            return fail(
                refuse("Linux FUSE3 virtual path " + path + " is missing parent " + parent));
        const auto slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty())
            return fail(refuse("Linux FUSE3 virtual path " + path + " has no file name"));
        ZORVEL_TRY(validate_linux_fuse3_child_name(name));
        // A plan from elsewhere gets no `.git` or top `.zorvel` node under any spelling.
        if (const auto reserved = paths::reserved_name_of(name);
            reserved == ".git" || (reserved && parent_inode->second == 1))
            return fail(refuse("Linux FUSE3 virtual path " + path + " names a reserved `"
                               + std::string(*reserved) + "` entry"));
        // Taken before the node is appended, so it matches the index the node is about to get. A
        // plan with just `g/h.txt` gives the root 1, `g` 2 and `g/h.txt` 3.
        draft.inode = tree.nodes_.size() + 1;
        draft.parent_inode = parent_inode->second;
        draft.name = name;
        draft.path = path;
        tree.by_path_.emplace(path, draft.inode);
        tree.by_parent_name_.emplace(std::pair{parent_inode->second, name}, draft.inode);
        tree.children_[parent_inode->second].push_back(draft.inode);
        if (draft.is_dir)
            ++tree.directory_count_;
        // The move comes last because the maps and the directory count above still read the draft.
        tree.nodes_.push_back(std::move(draft));
    }
    // The lists hold inodes, so comparing names means going back to the nodes, at index inode
    // minus one.
    for (auto& [parent, list] : tree.children_)
        std::stable_sort(list.begin(), list.end(), [&](std::uint64_t a, std::uint64_t b) {
            return tree.nodes_[a - 1].name < tree.nodes_[b - 1].name;
        });
    return tree;
}

// Rebuilds the lookup maps around nodes that already have inodes, as in a reported tree. It takes
// them as given: nothing is renumbered, validated or sorted, so child lists keep the order of the
// input. A node without a parent inode, such as the root, enters no child list.
LinuxFuse3VirtualTree LinuxFuse3VirtualTree::from_nodes(std::vector<LinuxFuse3VirtualNode> nodes) {
    LinuxFuse3VirtualTree tree;
    for (const auto& node : nodes) {
        tree.by_path_.emplace(node.path, node.inode);
        if (node.parent_inode) {
            tree.by_parent_name_.emplace(std::pair{*node.parent_inode, node.name}, node.inode);
            tree.children_[*node.parent_inode].push_back(node.inode);
        }
        if (node.is_dir)
            ++tree.directory_count_;
    }
    // Moved in after the loop, which still reads the vector.
    tree.nodes_ = std::move(nodes);
    return tree;
}

// Matches the exact name under one parent, so the same name in two directories gives two different
// inodes. An unknown parent and an unknown name both give none.
std::optional<std::uint64_t> LinuxFuse3VirtualTree::lookup(std::uint64_t parent,
                                                           std::string_view name) const {
    const auto found = by_parent_name_.find(std::pair{parent, std::string(name)});
    if (found == by_parent_name_.end())
        return std::nullopt;
    return found->second;
}

// Returns a reference in either case: into the tree, or to one shared empty list for a file, an
// empty directory or an unknown inode. A reference into the tree lasts no longer than the tree
// does.
const std::vector<std::uint64_t>& LinuxFuse3VirtualTree::children(std::uint64_t parent) const {
    static const std::vector<std::uint64_t> none;
    const auto found = children_.find(parent);
    return found == children_.end() ? none : found->second;
}

// Describes what reading one file would require, without starting any of it. An unknown inode or a
// directory is refused. Metadata the node lacks does not fail the call; it is listed in the
// provider request instead.
Result<LinuxFuse3ReadHydrationPlan>
LinuxFuse3VirtualTree::read_hydration_plan(std::uint64_t inode) const {
    const LinuxFuse3VirtualNode* node = nullptr;
    // Tries the slot where a densely numbered tree keeps the node and confirms the inode stored
    // there. The test for zero comes first because inode minus one would wrap around.
    if (inode > 0 && inode <= nodes_.size() && nodes_[inode - 1].inode == inode)
        node = &nodes_[inode - 1];
    // A reported tree need not number its nodes densely.
    for (std::size_t i = 0; node == nullptr && i < nodes_.size(); ++i)
        if (nodes_[i].inode == inode)
            node = &nodes_[i];
    if (node == nullptr)
        return fail(refuse("Linux FUSE3 inode " + std::to_string(inode) + " was not found"));
    if (node->is_dir)
        return fail(refuse("Linux FUSE3 inode " + std::to_string(inode)
                           + " is a directory and cannot be read as a file"));
    LinuxFuse3ReadHydrationPlan out;
    // The fallback provider `object_store` is not among the downloadable ones, so a node without a
    // provider gets a request that is not ready.
    out.hydration_plan = VfsHydrationPlan{.path = node->path,
                                          .source = node->source.value_or("linux_fuse3_read"),
                                          .provider = node->provider.value_or("object_store"),
                                          .size = node->size,
                                          .sha256 = node->sha256,
                                          .bucket = node->bucket,
                                          .object_key = node->object_key,
                                          .requires_download_lease = node->requires_download_lease};
    out.hydration_trigger = node->hydration_trigger.value_or("fuse_open_or_read");
    out.path = node->path;
    out.inode = inode;
    out.requires_download_lease = node->requires_download_lease;
    const auto& provider = out.hydration_plan.provider;
    // A `localfs` node gets no provider request, which also keeps it out of
    // `provider_hydration_requests` and the counts taken from it.
    if (provider != "localfs") {
        LinuxFuse3ProviderHydrationRequest request{.inode = inode,
                                                   .path = node->path,
                                                   .provider = provider,
                                                   .bucket = node->bucket,
                                                   .object_key = node->object_key,
                                                   .sha256 = node->sha256,
                                                   .size = node->size,
                                                   .hydration_trigger = out.hydration_trigger,
                                                   .should_request_hydration_lease =
                                                       node->requires_download_lease};
        const bool downloadable = std::find(k_downloadable.begin(), k_downloadable.end(), provider)
                                  != k_downloadable.end();
        if (!downloadable)
            request.missing_metadata.emplace_back("downloadable_provider");
        if (!node->bucket)
            request.missing_metadata.emplace_back("bucket");
        if (!node->object_key)
            request.missing_metadata.emplace_back("object_key");
        if (!node->sha256)
            request.missing_metadata.emplace_back("sha256");
        if (!node->size)
            request.missing_metadata.emplace_back("size");
        // Ready means nothing was found missing above. An `s3` node with a bucket, key and digest
        // but no size lists `size` and stays not ready.
        request.ready_for_background_job = request.missing_metadata.empty();
        // Values in angle brackets mark what the plan does not know and the user must fill in, so
        // the arguments are a template even when the request is ready. The key options are filled
        // with markers, not with credentials.
        request.cli_arguments = {node->path,
                                 "--provider",
                                 downloadable ? provider : std::string("<provider-kind>"),
                                 "--bucket",
                                 node->bucket.value_or("<provider-bucket>"),
                                 "--endpoint",
                                 "<provider-endpoint>",
                                 "--region",
                                 "<provider-region>",
                                 "--access-key-env",
                                 "<access-key-env>",
                                 "--secret-key-env",
                                 "<secret-key-env>",
                                 "--download-concurrency",
                                 "1",
                                 "--json"};
        out.provider_request = std::move(request);
    }
    return out;
}

std::vector<LinuxFuse3ProviderHydrationRequest>
LinuxFuse3VirtualTree::provider_hydration_requests() const {
    std::vector<LinuxFuse3ProviderHydrationRequest> out;
    for (const auto& node : nodes_) {
        // Directories are skipped up front because `read_hydration_plan` refuses them.
        if (node.is_dir)
            continue;
        auto plan = read_hydration_plan(node.inode);
        if (plan && plan->provider_request)
            out.push_back(std::move(*plan->provider_request));
    }
    return out;
}

// Gathers the plan without mounting: placeholders first, then the tree built from them, then the
// preflight and the request counts. A bad placeholder plan or tree fails the call, while a
// preflight that did not pass is reported in the result.
Result<LinuxFuse3MountPlan> plan_linux_fuse3_mount(const std::filesystem::path& root,
                                                   const std::filesystem::path& mount_point,
                                                   std::string_view path,
                                                   std::uint64_t limit,
                                                   const NativeHostSeams& seams) {
    if (mount_point.empty())
        return fail(refuse("Linux FUSE3 mount point is required"));
    ZORVEL_TRY_ASSIGN(const auto placeholders,
                      plan_native_placeholders(root, path, limit, NativeAdapterKind::LinuxFuse3));
    ZORVEL_TRY_ASSIGN(auto tree, LinuxFuse3VirtualTree::from_placeholder_plan(placeholders));
    LinuxFuse3MountPlan out{.root = display_path(root),
                            .mount_point = display_path(mount_point),
                            .path = placeholders.path,
                            .preflight =
                                preflight_native_adapter(NativeAdapterKind::LinuxFuse3, seams)};
    // Must come before the tree is moved into the result below.
    const auto requests = tree.provider_hydration_requests();
    out.provider_hydration_request_count = requests.size();
    out.ready_provider_hydration_request_count = static_cast<std::uint64_t>(
        std::count_if(requests.begin(), requests.end(), [](const auto& r) {
            return r.ready_for_background_job;
        }));
    // A probe that gave no answer counts as not ready, the same as one that failed.
    out.ready_to_mount = out.preflight.platform_probe_passed.value_or(false);
    out.virtual_tree = std::move(tree);
    return out;
}

json::OrderedJson to_json(const LinuxFuse3VirtualTree& tree) {
    json::OrderedJson nodes = json::OrderedJson::array();
    // Optional node details are appended after the fixed keys and left out when unknown, whereas
    // `parent_inode` is written for the root too.
    for (const auto& node : tree.nodes()) {
        json::OrderedJson item{{"inode", node.inode},
                               {"parent_inode", json::optional_json(node.parent_inode)},
                               {"name", node.name},
                               {"path", node.path},
                               {"is_dir", node.is_dir},
                               {"requires_download_lease", node.requires_download_lease},
                               {"file_contents_returned", false},
                               {"secret_values_returned", false}};
        put_optional(item, "source", node.source);
        put_optional(item, "provider", node.provider);
        put_optional(item, "size", node.size);
        put_optional(item, "sha256", node.sha256);
        put_optional(item, "bucket", node.bucket);
        put_optional(item, "object_key", node.object_key);
        put_optional(item, "hydration_trigger", node.hydration_trigger);
        nodes.push_back(std::move(item));
    }
    return json::OrderedJson{{"root_inode", 1},
                             {"node_count", tree.nodes().size()},
                             {"directory_count", tree.directory_count()},
                             {"file_count", tree.file_count()},
                             {"max_inode", tree.nodes().size()},
                             {"nodes", std::move(nodes)}};
}

// Writes one request together with the ways to carry it out: a daemon route, a command line and an
// MCP tool. The names of required and optional inputs are fixed here and do not depend on the
// request.
json::OrderedJson to_json(const LinuxFuse3ProviderHydrationRequest& r) {
    json::OrderedJson out{
        {"inode", r.inode},
        {"path", r.path},
        {"provider", r.provider},
        {"hydration_trigger", r.hydration_trigger},
        {"should_request_hydration_lease", r.should_request_hydration_lease},
        {"requires_provider_credentials", true},
        {"ready_for_background_job", r.ready_for_background_job},
        {"missing_metadata", r.missing_metadata},
        {"background_job_kind", "fs.provider.tree.hydrate"},
        {"daemon_method", "POST"},
        {"daemon_route", daemon::routes::k_fuse_read_hydration.path},
        {"daemon_required_query",
         {"path",
          "mount",
          "provider",
          "bucket",
          "endpoint",
          "region",
          "access_key_env",
          "secret_key_env"}},
        {"daemon_optional_query",
         {"scope",
          "inode",
          "session_token_env",
          "force_path_style",
          "requested_by",
          "device_id",
          "session",
          "ttl_seconds",
          "dry_run",
          "limit",
          "download_concurrency"}},
        {"cli_command", "zorvel fs hydrate-provider-tree"},
        {"cli_arguments", r.cli_arguments},
        {"mcp_tool", "hydrate_tree_from_provider"},
        {"mcp_required_arguments",
         {"path", "provider", "bucket", "endpoint", "region", "access_key_env", "secret_key_env"}},
        {"file_contents_returned", false},
        {"secret_values_returned", false}};
    // These keys appear when the value is known, so an absent one corresponds to a name in
    // `missing_metadata`.
    put_optional(out, "bucket", r.bucket);
    put_optional(out, "object_key", r.object_key);
    put_optional(out, "sha256", r.sha256);
    put_optional(out, "size", r.size);
    return out;
}

// Most availability flags are constants; what varies with the host is the preflight and
// `ready_to_mount`. The counts repeat those of the nested tree, so a reader can take them without
// walking the nodes.
json::OrderedJson to_json(const LinuxFuse3MountPlan& plan) {
    const auto& tree = plan.virtual_tree;
    return json::OrderedJson{
        {"root", plan.root},
        {"mount_point", plan.mount_point},
        {"path", plan.path},
        {"adapter", "linux_fuse3"},
        {"mount_options", planned_fuse3_mount_options()},
        {"preflight", to_json(plan.preflight)},
        {"callback_core_ready", true},
        {"filesystem_wrapper_available", true},
        {"mount_execution_available", true},
        {"read_hydration_available", true},
        {"provider_hydration_request_count", plan.provider_hydration_request_count},
        {"ready_provider_hydration_request_count", plan.ready_provider_hydration_request_count},
        {"daemon_mount_lifecycle_available", true},
        {"ready_to_mount", plan.ready_to_mount},
        {"node_count", tree.nodes().size()},
        {"directory_count", tree.directory_count()},
        {"file_count", tree.file_count()},
        {"virtual_tree", to_json(tree)},
        {"mutates_filesystem", false},
        {"native_api_called", false},
        {"file_contents_returned", false},
        {"secret_values_returned", false}};
}

} // namespace zorvel::vfs
