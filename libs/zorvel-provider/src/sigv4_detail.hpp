#pragma once

#include <zorvel/provider/sigv4.hpp>

namespace zorvel::provider::detail {

inline std::string uri_encode(std::string_view value, bool encode_slash) {
    return sigv4_uri_encode(value, encode_slash);
}

} // namespace zorvel::provider::detail
