#include <zorvel/env/names.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/text.hpp>

#include <cstdint>

extern char** environ;

namespace zorvel::env {
namespace {

bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string value_env_name(std::string_view name) {
    std::string out = "ZORVEL_";
    // One output character per code point: continuation bytes add nothing.
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) == 0x80)
            continue;
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || ascii_digit(c))
            out += c;
        else
            out += '_';
    }
    return out + "_VALUE";
}

Result<std::set<std::string>>
local_vault_keys_if_present(const std::filesystem::path& project_root) {
    namespace fs = std::filesystem;
    const fs::path dir = project_root / ".zorvel" / "vault-local";
    // No keys only when nothing is there: a dangling link or a folder that cannot be read is
    // a vault that cannot be read, never one whose every key is missing.
    if (files::entry_presence(dir).presence == files::Presence::missing)
        return std::set<std::string>{};
    const auto folder = files::folder_presence(dir);
    if (folder.presence != files::Presence::present)
        return fail(folder.why
                        ? *folder.why
                        : ZorvelError::io("`" + display_path(dir) + "` is a link to nothing"));
    std::set<std::string> keys;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return fail(ZorvelError::io(dir, ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(ZorvelError::io(dir, ec));
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0)
            continue;
        const std::string stem = name.substr(0, dot);
        if (name.substr(dot + 1) == "age" && text::is_valid_utf8(stem))
            keys.insert(stem);
    }
    if (ec)
        return fail(ZorvelError::io(dir, ec));
    return keys;
}

std::set<std::string> process_env_names() {
    std::set<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view item{*entry};
        const auto eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        // A name that is not valid text can never equal a contract name.
        if (text::is_valid_utf8(name))
            names.emplace(name);
    }
    return names;
}

} // namespace zorvel::env
