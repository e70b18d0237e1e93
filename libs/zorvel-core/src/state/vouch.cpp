#include <zorvel/records/record_file.hpp>
#include <zorvel/state/vouch.hpp>
#include <zorvel/support/clock.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/machine_key.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace zorvel::state {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_settings_purpose = "larkspan settings";
constexpr std::string_view k_mac_suffix = ".mac";
constexpr std::string_view k_aside_marker = ".came-with-folder-";

std::atomic<TrackedProbe> g_probe{nullptr};
std::atomic<Voice> g_process_voice{Voice::agent};
thread_local std::optional<Voice> g_voice;

fs::path local_folder(const fs::path& root) {
    return root / ".zorvel" / "local";
}

// The MAC message of one settings file: its name and bytes, so a vouched file renamed to
// another setting's name is not vouched there.
std::string settings_message(std::string_view name, std::string_view bytes) {
    std::string message(name);
    message.push_back('\0');
    message.append(bytes);
    return message;
}

bool is_own_helper_file(std::string_view name) {
    return name.ends_with(k_mac_suffix) || name.find(k_aside_marker) != std::string_view::npos
           || name.starts_with(files::k_temporary_prefix);
}

} // namespace

void set_tracked_probe(TrackedProbe probe) {
    g_probe.store(probe);
}

bool tracked_by_git(const fs::path& root, const fs::path& relative) {
    const auto probe = g_probe.load();
    return probe != nullptr && probe(root, relative) == Tracking::tracked;
}

void set_process_voice(Voice voice) {
    g_process_voice.store(voice);
}

VoiceScope::VoiceScope(Voice voice)
    : previous_(g_voice) {
    g_voice = voice;
}

VoiceScope::~VoiceScope() {
    g_voice = previous_;
}

Voice current_voice() {
    return g_voice.value_or(g_process_voice.load());
}

bool settings_vouched(const fs::path& root, std::string_view name, std::string_view bytes) {
    const auto mac = files::read_regular_file_bounded(
        local_folder(root) / (std::string(name) + std::string(k_mac_suffix)), 256);
    if (!mac || !*mac)
        return false;
    std::string_view hex = **mac;
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.remove_suffix(1);
    if (!machine_key::verify(k_settings_purpose, settings_message(name, bytes), hex))
        return false;
    return !tracked_by_git(root, fs::path(".zorvel") / "local" / std::string(name));
}

Result<fs::path> move_aside(const fs::path& path) {
    const std::string base =
        path.native() + std::string(k_aside_marker) + std::to_string(clock::unix_timestamp());
    for (int n = 0; n < 1000; ++n) {
        const fs::path aside = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        // RENAME_NOREPLACE: an earlier file moved aside is never overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return fail(ZorvelError::io("`" + path.string()
                                        + "` could not be moved aside: " + std::strerror(errno)));
    }
    return fail(ZorvelError::io("`" + path.string() + "` could not be moved aside"));
}

Result<void> write_vouched_settings(const fs::path& root,
                                    std::string_view name,
                                    std::string_view content,
                                    std::optional<unsigned> mode) {
    const fs::path path = local_folder(root) / std::string(name);
    auto existing = files::read_regular_file_bounded(path, files::k_max_record_file_bytes);
    std::error_code ec;
    const bool present = fs::symlink_status(path, ec).type() != fs::file_type::not_found;
    const bool ours = existing && *existing && settings_vouched(root, name, **existing);
    if (present && !ours) {
        if (current_voice() != Voice::person)
            return fail(ZorvelError::invalid_command(
                "`.zorvel/local/" + std::string(name) + "` " + std::string(k_foreign_reason)
                + "; only a person's write in full mode moves it aside"));
        ZORVEL_TRY(move_aside(path));
    }
    ZORVEL_TRY_ASSIGN(const auto mac,
                      machine_key::mac(k_settings_purpose, settings_message(name, content)));
    ZORVEL_TRY(files::write_file_atomic(path, content, mode));
    return files::write_file_atomic(
        local_folder(root) / (std::string(name) + std::string(k_mac_suffix)), mac + "\n");
}

std::vector<ForeignFile> foreign_files(const fs::path& root) {
    std::vector<ForeignFile> out;
    if (const auto origin = state_database_origin(root);
        origin && *origin == DatabaseOrigin::foreign)
        out.push_back(
            {.path = ".zorvel/state/larkspan.sqlite", .reason = std::string(k_foreign_reason)});
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(local_folder(root), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        const std::string name = it->path().filename().string();
        if (!it->is_symlink(type_ec) && !it->is_regular_file(type_ec))
            continue;
        if (!is_own_helper_file(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto bytes = files::read_regular_file_bounded(local_folder(root) / name,
                                                            files::k_max_record_file_bytes);
        if (!bytes || !*bytes || !settings_vouched(root, name, **bytes))
            out.push_back(
                {.path = ".zorvel/local/" + name, .reason = std::string(k_foreign_reason)});
    }
    return out;
}

} // namespace zorvel::state
