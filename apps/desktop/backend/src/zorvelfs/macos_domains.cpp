// The macOS File Provider domain list: answered locally, since only macOS can list domains.
#include "daemon_call.hpp"

#include <zorvel/support/fields.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

namespace {

namespace fields = zorvel::fields;

// Off macOS nothing is listed: every member is fixed.
struct MacosDomainList {
    std::vector<std::string> domains;
    std::optional<std::string> outcome;
};

const auto k_domain_list_fields = std::tuple{
    fields::constant("os_supported", false),
    fields::constant("extension_bundle_embedded", false),
    fields::constant("list_available", false),
    fields::computed("domain_count", [](const MacosDomainList& l) { return l.domains.size(); }),
    fields::field("domains", &MacosDomainList::domains),
    fields::field("outcome", &MacosDomainList::outcome),
    fields::constant("native_api_called", false),
    fields::constant("mutates_filesystem", false),
    fields::constant("token_path_returned", false),
    fields::constant("token_value_returned", false),
    fields::nothing_returned()};

} // namespace

OrderedJson list_zorvelfs_macos_file_provider_domains() {
    return fields::write(MacosDomainList{}, k_domain_list_fields);
}

} // namespace larkspan::desktop::zorvelfs
