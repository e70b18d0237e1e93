// The closing "nothing private was returned" flags every answer ends with.
#pragma once

#include <zorvel/support/fields.hpp>

#include <tuple>

namespace larkspan::desktop::detail {

// A list part: the daemon token's two flags, false in every reply that names them.
inline constexpr auto k_token_flags =
    std::tuple{zorvel::fields::constant("token_path_returned", false),
               zorvel::fields::constant("token_value_returned", false)};

} // namespace larkspan::desktop::detail
