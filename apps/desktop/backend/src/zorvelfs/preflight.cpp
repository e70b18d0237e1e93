// The native adapters' readiness on this host, probed locally: no daemon, no token.
#include "daemon_call.hpp"

#include <zorvel/vfs/native_adapter_kind.hpp>

#include <larkspan/desktop/overview/overview.hpp>
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

namespace vfs = zorvel::vfs;
namespace fields = zorvel::fields;

namespace {

// The totals count different things: ready_count counts adapters, while blocker_count and
// warning_count add up entries across them. Rows with 2, 0 and 1 blockers give a blocker_count of
// 3, although only two adapters are blocked.
struct PreflightReply {
    std::string root;
    std::string current_platform;
    std::string current_adapter;
    std::uint64_t ready_count = 0;
    std::uint64_t blocker_count = 0;
    std::uint64_t warning_count = 0;
    std::vector<OrderedJson> adapters;
};

// Writes the reply from one table. The adapter_count entry is taken from the list at write time,
// so it cannot drift from the rows actually sent.
constexpr auto k_preflight_fields = std::tuple{
    fields::field("root", &PreflightReply::root),
    fields::field("current_platform", &PreflightReply::current_platform),
    fields::field("current_adapter", &PreflightReply::current_adapter),
    fields::computed("adapter_count", [](const PreflightReply& r) { return r.adapters.size(); }),
    fields::field("ready_count", &PreflightReply::ready_count),
    fields::field("blocker_count", &PreflightReply::blocker_count),
    fields::field("warning_count", &PreflightReply::warning_count),
    fields::field("adapters", &PreflightReply::adapters),
    fields::nothing_returned()};

} // namespace

Result<OrderedJson> zorvelfs_preflight_for_root(const fs::path& root,
                                                const vfs::NativeHostSeams& seams) {
    std::vector<vfs::NativeAdapterPreflight> rows;
    // Every kind is probed whatever the host is, so the page also gets rows for adapters of other
    // platforms. The order here is the order of the rows in the reply.
    for (const auto kind : {vfs::NativeAdapterKind::LinuxFuse3,
                            vfs::NativeAdapterKind::MacosFileProvider,
                            vfs::NativeAdapterKind::WindowsCloudFiles})
        rows.push_back(vfs::preflight_native_adapter(kind, seams));
    PreflightReply reply;
    reply.root = detail::display_root(root);
    reply.current_platform = rows.empty() ? std::string("unknown") : rows.front().current_platform;
    reply.current_adapter = std::string(vfs::native_adapter_label(vfs::current_native_adapter()));
    for (const auto& row : rows) {
        // Checked before the row is counted or converted. One flagged row refuses the whole reply,
        // and since writing happens after the loop, no partial counts or earlier rows get out.
        if (row.file_contents_returned || row.secret_values_returned)
            return zorvel::fail(detail::refuse("ZorvelFS native preflight reported sensitive "
                                               "fields; refusing to display it in desktop"));
        reply.ready_count += row.ready_for_native_registration ? 1 : 0;
        reply.blocker_count += row.blockers.size();
        reply.warning_count += row.warnings.size();
        reply.adapters.push_back(desktop_zorvelfs_adapter_preflight(row));
    }
    return fields::write(reply, k_preflight_fields);
}

} // namespace larkspan::desktop::zorvelfs
