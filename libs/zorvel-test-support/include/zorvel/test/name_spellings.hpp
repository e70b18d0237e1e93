// The shared table of path spellings that a case-folding, HFS+ or Windows volume reads as a
// reserved entry or a rule's secret file, beside names that only a Windows volume refuses
// and names no volume reads as another entry. Every reader of content from outside (manifest
// listing, hydration, staging, the native planners) is held to the same rows.
#pragma once

#include <array>
#include <ostream>
#include <string_view>

namespace zorvel::test {

// Who refuses a spelling: every reader, only the Windows plans, the Windows plans and the
// FUSE tree (a drive prefix, which the tree takes for a root component), or nobody.
enum class RefusedBy { everyone, windows, windows_and_fuse, nobody };

struct NameSpelling {
    std::string_view name;
    std::string_view path;
    RefusedBy refused_by;
};

inline std::ostream& operator<<(std::ostream& out, const NameSpelling& spelling) {
    return out << spelling.name;
}

inline constexpr std::array k_name_spellings = {
    // `.git` at any depth, however a volume spells it.
    NameSpelling{"upper_git", ".GIT/hooks/pre-commit", RefusedBy::everyone},
    NameSpelling{"mixed_git", ".Git/config", RefusedBy::everyone},
    NameSpelling{"trailing_dot_git", ".git./config", RefusedBy::everyone},
    NameSpelling{"trailing_space_git", "app/.git /config", RefusedBy::everyone},
    NameSpelling{"dots_and_spaces_git", "app/.gIt. . /HEAD", RefusedBy::everyone},
    NameSpelling{"short_git", "GIT~1/hooks/pre-commit", RefusedBy::everyone},
    NameSpelling{"short_git_later", "app/git~12/config", RefusedBy::everyone},
    NameSpelling{"hashed_short_git", "GI1A2B~1/config", RefusedBy::everyone},
    NameSpelling{"stream_git", ".git::$INDEX_ALLOCATION/hooks/pre-commit", RefusedBy::everyone},
    NameSpelling{"zero_width_git", ".g\u200Cit/config", RefusedBy::everyone},
    NameSpelling{"byte_order_mark_git", "\uFEFF.git/config", RefusedBy::everyone},
    NameSpelling{"bidi_override_git", ".git\u202E/config", RefusedBy::everyone},
    NameSpelling{"soft_hyphen_git", "app/.gi\u00ADt/config", RefusedBy::everyone},
    NameSpelling{"dotless_i_git", ".g\u0131t/config", RefusedBy::everyone},
    NameSpelling{"dotted_capital_i_git", ".G\u0130T/config", RefusedBy::everyone},
    NameSpelling{"backslash_git", "app\\.GIT\\config", RefusedBy::everyone},
    // The root `.zorvel`.
    NameSpelling{"upper_zorvel", ".ZORVEL/local/agent-tool-policy.yaml", RefusedBy::everyone},
    NameSpelling{"trailing_dot_zorvel", ".zorvel./state/larkspan.sqlite", RefusedBy::everyone},
    NameSpelling{"short_zorvel", "ZORVEL~1/local/agent-tool-policy.yaml", RefusedBy::everyone},
    // Env files and the rules' secret files.
    NameSpelling{"upper_env", ".ENV", RefusedBy::everyone},
    NameSpelling{"mixed_env_local", "web/.Env.Local", RefusedBy::everyone},
    NameSpelling{"trailing_dot_env", "web/.env.", RefusedBy::everyone},
    NameSpelling{"stream_env", ".env:secret", RefusedBy::everyone},
    NameSpelling{"short_env", "web/ENV~1", RefusedBy::everyone},
    NameSpelling{"short_env_local", "web/ENV~1.LOC", RefusedBy::everyone},
    NameSpelling{"zero_width_space_env", "web/.e\u200Bnv", RefusedBy::everyone},
    NameSpelling{"long_s_key", "home/id_r\u017Fa", RefusedBy::everyone},
    NameSpelling{"kelvin_key", "certs/server.\u212Aey", RefusedBy::everyone},
    NameSpelling{"upper_secret_folder", "SECRETS/token.txt", RefusedBy::everyone},
    NameSpelling{"trailing_space_npmrc", ".npmrc ", RefusedBy::everyone},
    NameSpelling{"upper_vault_local", "proj/.ZORVEL/vault-local/API_KEY.age", RefusedBy::everyone},
    // What only a Windows volume reads as something else.
    NameSpelling{"drive_absolute", "C:\\Windows\\evil.dll", RefusedBy::windows_and_fuse},
    NameSpelling{"drive_relative", "C:evil.txt", RefusedBy::windows},
    NameSpelling{"stream", "a:stream.txt", RefusedBy::windows},
    NameSpelling{"device", "CON", RefusedBy::windows},
    NameSpelling{"device_with_extension", "docs/nul.txt", RefusedBy::windows},
    NameSpelling{"device_folder", "aux/readme.md", RefusedBy::windows},
    NameSpelling{"device_superscript", "COM\u00B9.txt", RefusedBy::windows},
    NameSpelling{"device_space_before_extension", "lpt3 .tar.gz", RefusedBy::windows},
    NameSpelling{"console_device", "conin$", RefusedBy::windows},
    NameSpelling{"trailing_dot", "trail.", RefusedBy::windows},
    NameSpelling{"trailing_space", "docs/space ", RefusedBy::windows},
    NameSpelling{"short_form", "docs/PROGRA~1/x.txt", RefusedBy::windows},
    NameSpelling{"short_form_of_no_reserved_name", "git~1.txt", RefusedBy::windows},
    NameSpelling{"question_mark", "what?.txt", RefusedBy::windows},
    NameSpelling{"pipe", "a|b.txt", RefusedBy::windows},
    // Names no volume reads as a reserved entry.
    NameSpelling{"github", ".github/workflows/ci.yml", RefusedBy::nobody},
    NameSpelling{"gitignore", ".gitignore", RefusedBy::nobody},
    NameSpelling{"gitattributes", "app/.GITATTRIBUTES", RefusedBy::nobody},
    NameSpelling{"bare_repository_name", "mirrors/repo.git/HEAD", RefusedBy::nobody},
    NameSpelling{"environment", "src/environment.ts", RefusedBy::nobody},
    NameSpelling{"env_template", "web/.ENV.EXAMPLE", RefusedBy::nobody},
    NameSpelling{"console", "console.txt", RefusedBy::nobody},
    NameSpelling{"device_prefix", "com10.txt", RefusedBy::nobody},
    NameSpelling{"project_contract", "proj/.ZORVEL/env.yaml", RefusedBy::nobody},
    NameSpelling{"tilde_word", "notes~draft.md", RefusedBy::nobody},
    NameSpelling{"accented", "docs/r\u00E9sum\u00E9.pdf", RefusedBy::nobody},
};

} // namespace zorvel::test
