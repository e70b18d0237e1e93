#include <array>

#include <larkspan/desktop/support/redaction.hpp>

namespace larkspan::desktop {

std::string redact_error_text(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 5> k_words = {
        "secret", "token", "password", "credential", "private key"};
    for (const std::string_view word : k_words) {
        if (lowered.find(word) != std::string::npos)
            return std::string(k_redacted_text);
    }
    return std::string(text);
}

std::string redacted_error(const zorvel::ZorvelError& error) {
    // Another program holding the state database is a wait, not a fault: said in the user's
    // words whatever command met it; the state layer marked it where it happened.
    if (error.reason() == zorvel::FailureReason::state_busy)
        return std::string(k_state_database_busy_text);
    // The error's kind marks where its text came from: I/O, parser, SQLite, glob, walk and
    // git failures carry the words of the OS, a library or a peer and get the word rule; our
    // own refusals are fixed sentences (outside pieces already redacted where they were
    // joined in) and pass.
    switch (error.kind()) {
    case zorvel::ErrorKind::InvalidCommand:
    case zorvel::ErrorKind::Peer:
    case zorvel::ErrorKind::Vault:
    case zorvel::ErrorKind::PathOutsideRoot:
    case zorvel::ErrorKind::WorkspaceNotFound:
        return error.message();
    default:
        return redact_error_text(error.message());
    }
}

} // namespace larkspan::desktop
