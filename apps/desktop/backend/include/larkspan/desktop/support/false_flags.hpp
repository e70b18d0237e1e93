// The closing "nothing private was returned" flags every answer ends with.
#pragma once

#include <zorvel/support/fields.hpp>

#include <tuple>

namespace larkspan::desktop::detail {

// A list part: the daemon token's two flags, false in every reply that names them.
inline constexpr auto k_token_flags =
    std::tuple{zorvel::fields::constant("token_path_returned", false),
               zorvel::fields::constant("token_value_returned", false)};

// A list part: the hosted session token's three flags, false in every page that names them.
inline constexpr auto k_hosted_token_flags =
    std::tuple{zorvel::fields::constant("token_value_returned", false),
               zorvel::fields::constant("token_hash_returned", false),
               zorvel::fields::constant("token_path_returned", false)};

// A list part: a hosted request carried no file contents or secret values, and its page
// returns none.
inline constexpr auto k_nothing_sent_or_returned =
    std::tuple{zorvel::fields::constant("file_contents_sent", false),
               zorvel::fields::constant("secret_values_sent", false),
               zorvel::fields::nothing_returned()};

} // namespace larkspan::desktop::detail
