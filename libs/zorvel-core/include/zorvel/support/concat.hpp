#pragma once
// Joins text pieces into one string, sized once. Messages use it where they would write
// `"literal" + std::string(...)`: g++ 12 warns falsely (-Wrestrict) on that form once it is
// inlined at -O2 or -O3, which fails a build with warnings as errors.

#include <string>
#include <string_view>

namespace zorvel::text {

template <class... Pieces>
[[nodiscard]] std::string concat(const Pieces&... pieces) {
    std::string out;
    out.reserve((std::string_view(pieces).size() + ... + 0));
    (out.append(std::string_view(pieces)), ...);
    return out;
}

} // namespace zorvel::text
