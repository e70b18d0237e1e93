// What the Windows Cloud Files relays share: the sync root argument, the confirm flag sent,
// and the HRESULT members every result carries.
#pragma once

#include "daemon_call.hpp"
#include "windows_records.hpp"

#include <zorvel/support/text.hpp>

#include <optional>
#include <string>
#include <tuple>

namespace larkspan::desktop::zorvelfs::detail {

inline Result<std::string> sync_root_of(const std::string& text) {
    if (zorvel::text::is_blank(text))
        return zorvel::fail(refuse("Windows Cloud Files sync root path is required"));
    return std::string(zorvel::text::trim(text));
}

// A reply as shown: its HRESULT sanitised, whether the daemon returned one kept apart.
template <class R>
struct WithHresult : R {
    std::optional<std::string> shown_hresult;
};

template <class R>
[[nodiscard]] Result<WithHresult<R>> with_hresult(const R& reply) {
    ZORVEL_TRY_ASSIGN(auto hresult, sanitize_windows_hresult(reply.hresult));
    return WithHresult<R>{reply, std::move(hresult)};
}

template <class R>
[[nodiscard]] constexpr auto hresult_fields() {
    return std::tuple{fields::field("hresult", &WithHresult<R>::shown_hresult),
                      fields::computed("hresult_returned", [](const WithHresult<R>& r) {
                          return r.hresult.has_value();
                      })};
}

template <class R>
[[nodiscard]] constexpr auto hresult_and_error_fields() {
    return std::tuple{hresult_fields<R>(),
                      fields::computed("error_returned", [](const WithHresult<R>& r) {
                          return r.error.has_value();
                      })};
}

inline bool confirm_of(const std::optional<bool>& apply, const std::optional<bool>& confirmed) {
    return apply.value_or(false) && confirmed.value_or(false);
}

} // namespace larkspan::desktop::zorvelfs::detail
