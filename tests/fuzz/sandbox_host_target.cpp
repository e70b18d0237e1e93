// What a shared sandbox says back to the server: a message body is read whole or refused,
// never past its end, and one read whole says again exactly what it held.
#include "fuzz_targets.hpp"

#include "support/process_detail.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace larkspan::fuzz {

int sandbox_host_message(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> strings;
    if (!zorvel::process::detail::host_message_strings(body, strings))
        return 0;
    const std::string again = zorvel::process::detail::host_message(strings);
    if (again.size() < 8 || std::string_view(again).substr(8) != body)
        property_broken("a message read whole does not say again what it held");
    return 0;
}

} // namespace larkspan::fuzz
