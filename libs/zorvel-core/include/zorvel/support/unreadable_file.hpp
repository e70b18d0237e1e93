// The one shape of a file that is there and cannot be read as what it must be, so a broken
// manifest or contract is named and never taken for one that is absent.
#pragma once

#include <zorvel/error.hpp>

#include <string>
#include <string_view>

namespace zorvel {

// How a project's file is named to a person: `folder/file`, with `folder` relative to the
// workspace; an empty folder or "." names it bare.
[[nodiscard]] std::string workspace_file_name(std::string_view folder, std::string_view file);

// "could not be read: `<file>`: <reason>", with `file` as the caller shows it (relative to
// the workspace where the caller knows it) and the reason passed through `secrets::shown_text`.
// Kind `Io`; the second form keeps the kind of the reader's own failure (`Yaml`, `Json`,
// `Io`) and takes its text as the reason, an `Io` refusal's whole.
[[nodiscard]] ZorvelError unreadable_file(std::string_view file, std::string_view reason);
[[nodiscard]] ZorvelError unreadable_file(std::string_view file, const ZorvelError& cause);

} // namespace zorvel
