// Checks for caller-supplied text that state rows keep beside their own facts (lease
// metadata, worker ids, object keys, provider metadata). A rejection names the field and
// never repeats the value, so a secret that reaches a check is not echoed back.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <string_view>

namespace zorvel::state {

// Trims `value` and requires it to be non-empty, at most 256 bytes, free of control
// characters and not secret-looking. `kind` ("secret lease") and `field` ("command") only
// go into the message. Stores nothing and returns nothing: callers keep the value as given.
[[nodiscard]] Result<void> validate_lease_metadata_field(std::string_view kind,
                                                         std::string_view field,
                                                         std::string_view value);

// The system's secret-looking test, `secrets::looks_like_secret` (support/secret_text),
// under the name the state checks call it by: secret manager references, PEM private keys,
// database URLs, token prefixes, JSON Web Tokens, URL passwords, `Bearer` and
// `Authorization:` credentials, and values given to a key or option that names a secret
// (`KEY=VALUE`, `key: value`, `"key": "value"`, `--key VALUE`).
[[nodiscard]] bool looks_like_lease_secret_metadata(std::string_view text);

// The trimmed worker id: 1 to 128 bytes of ASCII letters, digits, '-', '_', '.'.
[[nodiscard]] Result<std::string> normalize_worker_id(std::string_view worker_id);

// The trimmed key with '\' turned into '/': relative, under 2049 bytes, no control
// characters and no ".." segment.
[[nodiscard]] Result<std::string> sanitize_object_key(std::string_view key);

// The trimmed value: 1 to 1024 bytes without control characters. `field` names it in
// the message ("ETag must be non-empty metadata without control characters").
[[nodiscard]] Result<std::string> sanitize_provider_metadata(std::string_view value,
                                                             std::string_view field);

} // namespace zorvel::state
