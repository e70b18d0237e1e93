// The one secret-looking test of the system and its token-prefix table, and the form in
// which outside text may be quoted in a message. Every screen (state rows, reply screens,
// remotes, recipients, the desktop) asks these functions instead of keeping its own list.
#pragma once

#include <zorvel/support/path_screen.hpp>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zorvel::secrets {

// A vendor or system token prefix. It counts only at the start of a token (the text's
// start or after a character that is not an ASCII letter or digit), matched case by case,
// and only when at least `min_tail` token characters follow it (a prefix that is also an
// ordinary word, such as `sk-` or `ASIA`, needs the body of a real key after it). A body of
// hex digits or of letters and digits only (`SK` and 32 hex digits) counts only those.
enum class TokenBody { token, hex, alnum };

struct TokenPrefix {
    std::string_view prefix;
    std::size_t min_tail = 0;
    TokenBody body = TokenBody::token;
};

// The table, in a fixed order.
[[nodiscard]] std::span<const TokenPrefix> token_prefixes();

// True when a token prefix of the table starts a token anywhere in the text.
[[nodiscard]] bool has_token_prefix(std::string_view text);

// The same with ASCII case folded, for screens of peer replies, which may upper-case text.
[[nodiscard]] bool has_token_prefix_any_case(std::string_view text);

// True when the whole text starts with a token prefix of the table.
[[nodiscard]] bool starts_with_token_prefix(std::string_view text);

// The key-name class: true when a key, member or option name names a secret's value. It
// holds a secret's word (`secret`, `password`, `passphrase`, `token`, `apiKey`,
// `credential`, `auth`, `cookie`, `signature`, ... in any case, `-`, `_` and `.` ignored),
// ends in a short one (`DB_PASS`, `GITHUB_PAT`), is a signature (`sig`) or a connection's
// (`DATABASE_URL`, `dsn`); a first or last part that makes it a variable, a count, a place
// or a setting (`token_env`, `token_count`, `max_tokens`, `auth_method`) makes it none.
// Leading `-` and `$` are ignored; a name holding other characters is none.
[[nodiscard]] bool is_secret_key_name(std::string_view key);

// The secret-looking test, word by word over the whole text: secret manager references,
// PEM private keys (plain or base64-encoded), database URLs, token prefixes, JSON Web
// Tokens, URL userinfo with a password (or a token alone as a web URL's user), webhook URLs
// that are their own credential, `Bearer` credentials and `Authorization:` headers, and a
// value given to a key of the key-name class in every form a key takes (`KEY=VALUE`,
// `key: value`, `"key": "value"`, `?key=value`, `--key VALUE`, a key inside a longer word
// such as `//host/:_authToken=VALUE`, netrc's `login USER password VALUE`). Beyond names,
// it knows secrets by their form: token shapes without a prefix (Azure client secrets,
// Discord and Telegram bot tokens), key bodies (OpenSSH, PuTTY), base64 or hex that decodes
// to a secret, and a random-looking value assigned to any key (`=`, `:`, a JSON member, a
// URL query, a connection string's `Pwd=`), whatever the key is called.
[[nodiscard]] bool looks_like_secret(std::string_view text);

// The generic form: a value that looks random (long enough, every character class, no
// long words, high entropy) and is not a digest, hex, or base64 of plain text. Tuned by
// the shared table's must-pass rows (lock-file hashes, UUIDs, versions, commit ids, paths).
[[nodiscard]] bool looks_random(std::string_view value);

// The same, with token prefixes in any ASCII case and any armour block: for peer replies
// and texts that may have been case-folded. Every secret screen of a reply or a display
// text asks this one.
[[nodiscard]] bool looks_like_secret_any_case(std::string_view text);

// What a file's content tells of it as a credential. Judged by the secret test's forms, not
// by key names (source and documents name passwords and tokens all the time): private-key
// armour with its body and key bodies, a Terraform state, a Kubernetes Secret holding data,
// token prefixes and shapes (plain, base64 or hex), a random-looking value assigned to any
// key, a URL's password; for an archive, a member a name test calls a credential file. The
// content is first decoded as what it is: UTF-16 or UTF-32 (with or without a byte-order
// mark), the members of tar and zip archives, gzip, bzip2 and xz streams, a notebook's cells
// and outputs, all bounded; bytes that are no text (a NUL among them) part words. What cannot
// be read to its end within the bounds (an encrypted or unknown member, a stream past its
// bound, a truncated archive) is `not_checked`, never clean.
enum class ContentSecret {
    none,
    private_key,
    token,
    assigned_value,
    terraform_state,
    kubernetes_secret,
    credential_member,
    not_checked,
};

// Whether an archive member's path names a credential file (the rules' tables answer it).
using CredentialName = std::function<bool(std::string_view)>;

// The bounds of the content test: what is held whole to be decoded (an archive, a stream,
// UTF-16 text), and what all decoding of one file may produce.
inline constexpr std::size_t k_content_held_bound = std::size_t{16} << 20;
inline constexpr std::size_t k_content_decoded_bound = std::size_t{64} << 20;

// The content test over bytes given in order, as a file is read: a text past the held bound
// is judged in overlapping windows to its end (past the record bound by the forms of keys
// and tokens alone); an archive or stream past the held bound is not checked.
class ContentScreen {
public:
    explicit ContentScreen(CredentialName credential_name = {});

    void push(std::string_view bytes);
    [[nodiscard]] ContentSecret finish();
    // A finding already made: the rest of the file need not be read.
    [[nodiscard]] bool decided() const { return found_ != ContentSecret::none; }

private:
    void judge_window(std::string_view window);

    CredentialName credential_name_;
    std::string held_;
    bool streaming_ = false;
    bool first_window_ = true;
    // How far into the file the window being judged starts.
    std::size_t judged_ = 0;
    ContentSecret found_ = ContentSecret::none;
};

[[nodiscard]] ContentSecret content_secret(std::string_view content,
                                           const CredentialName& credential_name = {});

// Why, as the doctor and the rules say it ("content holds a private key"); empty for none.
[[nodiscard]] std::string_view content_secret_reason(ContentSecret found);

// How many characters of outside text a message quotes.
inline constexpr std::size_t k_shown_characters = 80;

// Outside text as a message may quote it: cut to `max_characters` (80 unless a caller quotes
// a whole line of a peer's, as git's reason) and then ending in "…", control characters
// turned into `?`, every other character that does not show as itself (bidi and format
// controls, other spaces) written as `⟨U+XXXX⟩`, local paths outside the screen's roots turned
// into `[local path]`, and `[redacted]` when the text, its cut or what it shows is
// secret-looking. The one screen of every message that quotes outside text.
[[nodiscard]] std::string shown_text(std::string_view text,
                                     const text::PathScreen& paths = {},
                                     std::size_t max_characters = k_shown_characters);

} // namespace zorvel::secrets
