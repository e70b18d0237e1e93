#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <larkspan/desktop/support/redaction.hpp>
#include <larkspan/desktop/support/root.hpp>

namespace larkspan::desktop {

namespace {

// Paths a peer or the system names are judged as the machine's own when their top folder
// exists here, so a peer's routes (`/v1/jobs`) stay.
const zorvel::text::PathScreen k_machine_paths{
    .roots = {}, .relative_to_root = false, .existing_top_folders_only = true};

} // namespace

std::string redact_error_text(std::string_view text) {
    if (zorvel::secrets::looks_like_secret_any_case(text))
        return std::string(k_redacted_text);
    return zorvel::text::screen_local_paths(text, k_machine_paths);
}

std::string redacted_error(const zorvel::ZorvelError& error) {
    // Another program holding the state database is a wait, not a fault: said in the user's
    // words whatever command met it; the state layer marked it where it happened.
    if (error.reason() == zorvel::FailureReason::state_busy)
        return std::string(k_state_database_busy_text);
    // The error's kind marks where its text came from: I/O, parser, SQLite, glob, walk and
    // git failures carry the words of the OS, a library or a peer and pass the secret test
    // and the path screen; our own refusals are fixed sentences (outside pieces already
    // screened where they were joined in) and pass, to the page's last screen.
    switch (error.kind()) {
    case zorvel::ErrorKind::InvalidCommand:
    case zorvel::ErrorKind::Peer:
    case zorvel::ErrorKind::Vault:
    case zorvel::ErrorKind::PathOutsideRoot:
    case zorvel::ErrorKind::WorkspaceNotFound:
        return error.message();
    default:
        break;
    }
    // Its paths are left to the page's last screen, which knows the command's workspace: a
    // path of the workspace is named as the person knows it, any other is screened there.
    if (zorvel::secrets::looks_like_secret_any_case(error.message()))
        return std::string(k_redacted_text);
    return error.message();
}

namespace {

// Commands whose answer is a folder of this machine by design: the workspace a person is
// choosing, which lies outside any workspace yet.
constexpr std::array<std::string_view, 2> k_folder_commands{
    "pick_desktop_workspace_root",
    "suggest_desktop_workspace_root",
};

} // namespace

std::optional<zorvel::text::PathScreen> page_reply_paths(std::string_view command,
                                                         const std::optional<std::string>& root) {
    if (std::find(k_folder_commands.begin(), k_folder_commands.end(), command)
        != k_folder_commands.end())
        return std::nullopt;
    return page_reply_paths(root);
}

zorvel::text::PathScreen page_reply_paths(const std::optional<std::string>& root) {
    // The folder the command itself reads, by the same rule (the argument, else
    // `LARKSPAN_WORKSPACE`): a page keeps its chosen workspace's own root in its replies.
    const auto resolved = resolve_root(root);
    const std::string text =
        resolved ? std::string(zorvel::text::trim(resolved->string())) : std::string();
    // No folder at all, or the whole machine: no path is the workspace's.
    if (text.empty() || std::filesystem::path(text).lexically_normal() == "/")
        return zorvel::text::PathScreen{
            .roots = {}, .relative_to_root = false, .existing_top_folders_only = true};
    return zorvel::secrets::workspace_reply_paths(text);
}

std::string screened_page_reply(std::string json_text, const zorvel::text::PathScreen* paths) {
    auto value = zorvel::json::parse_ordered(json_text);
    if (!value)
        return screened_page_error(std::move(json_text), paths);
    // A clean reply keeps its bytes; only a screened one is written anew.
    if (!zorvel::secrets::screen_reply_value(*value, paths))
        return json_text;
    return zorvel::json::dump_compact(*value);
}

namespace {

// `text` with each path below one of `roots` written from inside it (`/srv/ws/.zorvel/local`
// reads `.zorvel/local`); the root itself stays as written, since a refusal may be about it.
std::string below_roots_relative(std::string text, const std::vector<std::string>& roots) {
    const auto starts_path = [&](std::size_t at) {
        return at == 0 || std::string_view(" `'\"(=:").find(text[at - 1]) != std::string_view::npos;
    };
    for (const auto& root : roots) {
        if (root.empty() || root == "/")
            continue;
        const std::string prefix = root + "/";
        for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            const auto rest = at + prefix.size();
            if (!starts_path(at) || rest >= text.size()
                || std::string_view(" `'\")").find(text[rest]) != std::string_view::npos)
                continue;
            text.erase(at, prefix.size());
        }
    }
    return text;
}

} // namespace

std::string screened_page_error(std::string text, const zorvel::text::PathScreen* paths) {
    if (zorvel::secrets::looks_like_secret(text))
        return std::string(k_redacted_text);
    auto shown = paths ? zorvel::text::screened_local_paths(text, *paths) : std::nullopt;
    if (shown)
        text = std::move(*shown);
    // A refusal names a file or folder of the workspace by its path inside it, as the person
    // sees it in the workspace (`.zorvel/local`), never as a screened mark.
    return paths ? below_roots_relative(std::move(text), paths->roots) : text;
}

} // namespace larkspan::desktop
