// The closing "nothing private was returned" flags every answer ends with.
#pragma once

#include <zorvel/support/fields.hpp>

#include <initializer_list>
#include <tuple>

namespace larkspan::desktop::detail {

// Writes each key as false.
template <class Json>
void write_false(Json& out, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        out[key] = false;
}

// A list part: the daemon token's two flags, false in every reply that names them.
inline constexpr auto k_token_flags =
    std::tuple{zorvel::fields::constant("token_path_returned", false),
               zorvel::fields::constant("token_value_returned", false)};

} // namespace larkspan::desktop::detail
