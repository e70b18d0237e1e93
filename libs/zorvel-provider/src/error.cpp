#include <zorvel/provider/error.hpp>

namespace zorvel::provider {

std::string ProviderError::display_chain() const {
    std::string out = message;
    for (const auto& cause : causes)
        out += ": " + cause;
    return out;
}

ProviderError provider_error(std::string message, std::vector<std::string> causes) {
    return ProviderError{ProviderErrorKind::failure, std::move(message), std::move(causes)};
}

ProviderError provider_execution_canceled() {
    return ProviderError{ProviderErrorKind::canceled, std::string(k_canceled_message), {}};
}

ProviderError from_core(const ZorvelError& error) {
    return provider_error(error.message());
}

} // namespace zorvel::provider
