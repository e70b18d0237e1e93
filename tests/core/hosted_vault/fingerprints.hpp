// Fingerprints for the recipient approval tests: distinct 64-digit hex digests.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace zorvel::hosted_vault_recipients {

// The number `n` as a lower-case 64-digit hex digest.
inline std::string fp(unsigned n) {
    char digits[65];
    std::snprintf(digits, sizeof digits, "%064x", n);
    return digits;
}

inline std::string upper(std::string value) {
    for (auto& c : value)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value;
}

} // namespace zorvel::hosted_vault_recipients
