// The native adapters' readiness on this host, probed locally: no daemon, no token.
#include "daemon_call.hpp"

#include <zorvel/vfs/native_adapter_kind.hpp>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

namespace vfs = zorvel::vfs;

Result<OrderedJson> zorvelfs_preflight_for_root(const fs::path& root,
                                                const vfs::NativeHostSeams& seams) {
    std::vector<vfs::NativeAdapterPreflight> rows;
    for (const auto kind : {vfs::NativeAdapterKind::LinuxFuse3,
                            vfs::NativeAdapterKind::MacosFileProvider,
                            vfs::NativeAdapterKind::WindowsCloudFiles})
        rows.push_back(vfs::preflight_native_adapter(kind, seams));
    std::uint64_t ready = 0;
    std::uint64_t blockers = 0;
    std::uint64_t warnings = 0;
    OrderedJson adapters = OrderedJson::array();
    for (const auto& row : rows) {
        if (row.file_contents_returned || row.secret_values_returned)
            return zorvel::fail(detail::refuse("ZorvelFS native preflight reported sensitive "
                                               "fields; refusing to display it in desktop"));
        ready += row.ready_for_native_registration ? 1 : 0;
        blockers += row.blockers.size();
        warnings += row.warnings.size();
        adapters.push_back(desktop_zorvelfs_adapter_preflight(row));
    }
    OrderedJson out = OrderedJson::object();
    out["root"] = detail::display_root(root);
    out["current_platform"] = rows.empty() ? std::string("unknown") : rows.front().current_platform;
    out["current_adapter"] = std::string(vfs::native_adapter_label(vfs::current_native_adapter()));
    out["adapter_count"] = rows.size();
    out["ready_count"] = ready;
    out["blocker_count"] = blockers;
    out["warning_count"] = warnings;
    out["adapters"] = std::move(adapters);
    out["file_contents_returned"] = false;
    out["secret_values_returned"] = false;
    return out;
}

} // namespace larkspan::desktop::zorvelfs
