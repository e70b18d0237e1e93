#include "rules/walk_detail.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace zorvel::rules::detail {
namespace {

EntryType type_of(const std::filesystem::file_status& status) {
    if (std::filesystem::is_symlink(status))
        return EntryType::Other;
    if (std::filesystem::is_directory(status))
        return EntryType::Directory;
    if (std::filesystem::is_regular_file(status))
        return EntryType::RegularFile;
    return EntryType::Other;
}

} // namespace

bool walk_tree(const std::filesystem::path& root,
               std::size_t limit,
               const std::function<bool(const std::filesystem::path&)>& descend,
               const std::function<void(const std::filesystem::path&, EntryType)>& visit) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status root_status = fs::status(root, ec);
    if (ec)
        return false;
    if (limit == 0)
        return true;
    std::size_t count = 1;
    const EntryType root_type = type_of(root_status);
    visit(root, root_type);
    if (root_type != EntryType::Directory)
        return false;

    std::vector<fs::directory_iterator> stack;
    fs::directory_iterator top(root, ec);
    if (ec)
        return false;
    stack.push_back(std::move(top));
    while (!stack.empty() && count < limit) {
        fs::directory_iterator& it = stack.back();
        if (it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::directory_entry entry = *it;
        it.increment(ec);
        if (ec) {
            // The rest of this directory cannot be listed.
            stack.back() = fs::directory_iterator();
            ec.clear();
        }
        std::error_code status_ec;
        const fs::file_status status = entry.symlink_status(status_ec);
        if (status_ec)
            continue;
        ++count;
        const EntryType type = type_of(status);
        visit(entry.path(), type);
        if (type == EntryType::Directory && descend(entry.path())) {
            fs::directory_iterator child(entry.path(), ec);
            if (!ec)
                stack.push_back(std::move(child));
            ec.clear();
        }
    }
    return std::any_of(stack.begin(), stack.end(), [](const fs::directory_iterator& it) {
        return it != fs::directory_iterator();
    });
}

} // namespace zorvel::rules::detail
