// The workspace fence and the search path a child's programs are found on.
#include <zorvel/support/process.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::process {
namespace {

// A directory can pass the X_OK test too, so the regular-file check is what keeps one out. stat
// follows links, so a link counts as whatever it points to.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat st {};

    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
           && ::access(path.c_str(), X_OK) == 0;
}

// The fenced workspaces: each as given (made absolute) and as its links resolve.
struct Fenced {
    // Set under the mutex and unique to each fence, so ending one fence leaves another on the same
    // root in place.
    std::uint64_t id = 0;
    std::filesystem::path named{};
    std::filesystem::path resolved{};
};

std::mutex g_fence_mutex;
std::vector<Fenced> g_fenced;
std::uint64_t g_next_fence = 1;

// weakly_canonical accepts a path whose tail does not exist yet; on any other error the path is
// only tidied as text.
std::filesystem::path resolved_or_named(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

// Compares whole components, not characters: `/work/app/bin` lies under `/work/app`, but
// `/work/application` differs at the last component and does not. The root counts as under itself.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    if (root.empty())
        return false;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty() && std::next(r) == root.end())
            break; // a trailing separator
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// Whether one PATH entry may reach a child.
bool allowed_search_entry(std::string_view entry, const std::vector<Fenced>& fenced) {
    const std::filesystem::path dir(entry);
    // An empty or relative entry would be looked up from whatever folder the child is in, so it is
    // dropped even when nothing is fenced.
    if (entry.empty() || !dir.is_absolute())
        return false;
    if (fenced.empty())
        return true;
    // Either spelling inside a fence refuses the entry: a link outside that leads in, or a link
    // inside that leads out.
    const auto named = dir.lexically_normal();
    const auto resolved = resolved_or_named(dir);
    for (const auto& f : fenced)
        for (const auto& root : {f.named, f.resolved})
            if (lies_under(named, root) || lies_under(resolved, root))
                return false;
    return true;
}

// Each fenced workspace once: many workers of one request fence the same root, and every
// child checks each PATH entry against every fence.
std::vector<Fenced> fenced_now() {
    // Callers get a copy, so the mutex is not held while they resolve paths on disk.
    const std::lock_guard lock(g_fence_mutex);
    std::vector<Fenced> out;
    for (const auto& f : g_fenced)
        if (std::none_of(out.begin(), out.end(), [&f](const Fenced& o) {
                return o.named == f.named && o.resolved == f.resolved;
            }))
            out.push_back(f);
    return out;
}

} // namespace

WorkspaceFence::WorkspaceFence(const std::filesystem::path& root) {
    std::error_code ec;
    auto named = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec)
        named = root.lexically_normal();
    Fenced fenced{.named = named, .resolved = resolved_or_named(named)};
    const std::lock_guard lock(g_fence_mutex);
    id_ = g_next_fence++;
    fenced.id = id_;
    g_fenced.push_back(std::move(fenced));
}

WorkspaceFence::~WorkspaceFence() {
    const std::lock_guard lock(g_fence_mutex);
    std::erase_if(g_fenced, [this](const Fenced& f) { return f.id == id_; });
}

// Keeps the allowed entries in their order. With `/work` fenced, `/usr/bin::/work/bin:/bin`
// becomes `/usr/bin:/bin`; the result is empty when no entry passes.
std::string child_search_path(std::string_view path_value) {
    const auto fenced = fenced_now();
    std::string out;
    for (;;) {
        const auto colon = path_value.find(':');
        const auto entry = path_value.substr(0, colon);
        if (allowed_search_entry(entry, fenced)) {
            if (!out.empty())
                out += ':';
            out += entry;
        }
        if (colon == std::string_view::npos)
            break;
        path_value.remove_prefix(colon + 1);
    }
    return out;
}

std::optional<std::filesystem::path> find_executable(const std::string& name,
                                                     const std::string& path_value) {
    if (name.empty())
        return std::nullopt;
    // A name with a slash is already a path: it is tested as given and `path_value` plays no part.
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name))
            return std::filesystem::path(name);
        return std::nullopt;
    }
    // `run` may pass its built-in default path, which has not been filtered yet; filtering a list
    // twice does no harm.
    const std::string allowed = child_search_path(path_value);
    std::string_view rest(allowed);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / name;
        if (is_executable_file(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

} // namespace zorvel::process
