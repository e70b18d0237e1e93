// The macOS File Provider domain list: answered locally, since only macOS can list domains.
#include <larkspan/desktop/zorvelfs/zorvelfs.hpp>

namespace larkspan::desktop::zorvelfs {

OrderedJson list_zorvelfs_macos_file_provider_domains() {
    OrderedJson record = OrderedJson::object();
    record["os_supported"] = false;
    record["extension_bundle_embedded"] = false;
    record["list_available"] = false;
    record["domain_count"] = 0;
    record["domains"] = OrderedJson::array();
    record["outcome"] = nullptr;
    record["native_api_called"] = false;
    record["mutates_filesystem"] = false;
    record["token_path_returned"] = false;
    record["token_value_returned"] = false;
    record["file_contents_returned"] = false;
    record["secret_values_returned"] = false;
    return record;
}

} // namespace larkspan::desktop::zorvelfs
