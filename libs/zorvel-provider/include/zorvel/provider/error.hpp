// The provider layer's failure: a message with a chain of causes, recognisable as a
// cancellation by its kind. Credential values never reach one (see redaction.hpp).
#pragma once

#include <zorvel/error.hpp>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::provider {

enum class ProviderErrorKind {
    failure,
    canceled, // ProviderExecutionCanceled
};

struct ProviderError {
    ProviderErrorKind kind = ProviderErrorKind::failure;
    std::string message{};
    std::vector<std::string> causes{};
    bool operator==(const ProviderError&) const = default;

    [[nodiscard]] bool canceled() const { return kind == ProviderErrorKind::canceled; }

    // The message followed by its causes, ": "-separated.
    [[nodiscard]] std::string display_chain() const;
};

template <class T>
using ProviderResult = std::expected<T, ProviderError>;

inline constexpr std::string_view k_canceled_message = "provider execution canceled";
inline constexpr std::string_view k_canceled_name = "ProviderExecutionCanceled";

[[nodiscard]] ProviderError provider_error(std::string message,
                                           std::vector<std::string> causes = {});
[[nodiscard]] ProviderError provider_execution_canceled();
// A core error shown by its display text.
[[nodiscard]] ProviderError from_core(const ZorvelError& error);

[[nodiscard]] inline std::unexpected<ProviderError> provider_fail(ProviderError error) {
    return std::unexpected<ProviderError>(std::move(error));
}

} // namespace zorvel::provider

// Early return of a core Result's error inside a function returning ProviderResult.
#define ZORVEL_PROVIDER_TRY_CORE(decl, expr)                                                       \
    auto ZORVEL_CONCAT_(zorvel_ptc_, __LINE__) = (expr);                                           \
    if (!ZORVEL_CONCAT_(zorvel_ptc_, __LINE__))                                                    \
        return ::zorvel::provider::provider_fail(                                                  \
            ::zorvel::provider::from_core(ZORVEL_CONCAT_(zorvel_ptc_, __LINE__).error()));         \
    decl = std::move(*ZORVEL_CONCAT_(zorvel_ptc_, __LINE__))

#define ZORVEL_PROVIDER_TRY(expr)                                                                  \
    do {                                                                                           \
        auto&& zorvel_pt_result_ = (expr);                                                         \
        if (!zorvel_pt_result_)                                                                    \
            return ::zorvel::provider::provider_fail(std::move(zorvel_pt_result_).error());        \
    } while (0)

// Early return of a ProviderResult's error, declaring the value.
#define ZORVEL_PROVIDER_TRY_ASSIGN(decl, expr)                                                     \
    auto ZORVEL_CONCAT_(zorvel_ptp_, __LINE__) = (expr);                                           \
    if (!ZORVEL_CONCAT_(zorvel_ptp_, __LINE__))                                                    \
        return ::zorvel::provider::provider_fail(                                                  \
            std::move(ZORVEL_CONCAT_(zorvel_ptp_, __LINE__)).error());                             \
    decl = std::move(*ZORVEL_CONCAT_(zorvel_ptp_, __LINE__))
