/*
 * Finds, downloads and installs AppImage updates. Settings come from the embedded config with
 * environment overrides; check_for_update fetches the JSON feed and offers a package only when its
 * version is newer than the running one. The install step streams that package into a temporary
 * file beside the target, verifies its signature and signed version, then renames it into place,
 * and restart_into starts it. Both downloads go through http_get and a size-limited Sink. What the
 * feed says is unproven until the signature check, so the order of the install steps matters.
 */
#include <larkspan/desktop/updates/minisign.hpp>
#include <larkspan/desktop/updates/updater.hpp>

#include <larkspan/desktop/support/text_format.hpp>

#include <zorvel/support/json.hpp>
#include <zorvel/support/text.hpp>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <larkspan/desktop/daemon/daemon_transport.hpp>
#include <larkspan/desktop/embedded/release_preflight.hpp>
#include <larkspan/desktop/support/transport_text.hpp>

namespace larkspan::desktop::updates {

namespace fs = std::filesystem;
using zorvel::Result;
using zorvel::ZorvelError;

namespace {

constexpr std::uint64_t k_max_feed_bytes = 1024 * 1024;
constexpr std::uint64_t k_max_package_bytes = 1024ULL * 1024 * 1024;
constexpr long k_connect_timeout_ms = 10000;
// Covers the whole feed request; the package download has no such total, since its length depends
// on the connection.
constexpr long k_feed_timeout_ms = 30000;
// A stalled download is dropped: under 1 KiB/s for 30 s.
constexpr long k_low_speed_bytes = 1024;
constexpr long k_low_speed_seconds = 30;

// The update server, its feed and package, and this machine's install folder fail here: never
// the caller's input, so never said with its lead.
ZorvelError updater_fail(std::string text) {
    return ZorvelError::peer(std::move(text));
}

// Where a download goes: into text when that is set, otherwise into file, so one of the two must
// be set. The limit has to be set as well, as the default of zero refuses the first byte.
struct Sink {
    std::uint64_t limit = 0;
    std::uint64_t written = 0;
    bool too_large = false;
    std::string* text = nullptr;
    std::FILE* file = nullptr;
};

std::size_t write_sink(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Tested before anything is stored, so the target never grows past the limit; exactly the
    // limit is still accepted. Returning less than n makes curl abort the transfer.
    if (sink->written + n > sink->limit) {
        sink->too_large = true;
        return 0;
    }
    sink->written += n;
    if (sink->text != nullptr)
        sink->text->append(data, n);
    else if (std::fwrite(data, 1, n, sink->file) != n)
        return 0;
    return n;
}

// One GET without redirects; `what` names the download in messages.
Result<void> http_get(const std::string& url, Sink& sink, std::string_view what, long timeout_ms) {
    // Checked on each request and not just for the configured endpoint, because the package
    // address comes out of the feed.
    if (!update_url_allowed(url))
        return std::unexpected(updater_fail(
            detail::format_text("{} address must be https (or http on this machine only)", what)));
    static std::once_flag init;
    // Global setup has to be done once before the first handle is made, even when two workers
    // arrive together.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return std::unexpected(updater_fail("http client is not available"));
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect target would not have passed the address check above, so curl must not follow it;
    // the 3xx status is reported further down.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Requests to this machine go direct even when the environment names a proxy.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, k_connect_timeout_ms);
    // Zero means no total time limit; the low-speed rule below still ends a stalled transfer.
    if (timeout_ms > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, k_low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, k_low_speed_seconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_sink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(h);
    // Asked before the curl code, since the sink's refusal otherwise shows up as a plain write
    // error.
    if (sink.too_large)
        return std::unexpected(
            updater_fail(detail::format_text("{} is larger than allowed", what)));
    if (code != CURLE_OK)
        return std::unexpected(updater_fail(detail::format_text(
            "{} failed: {}", what, transport_failure_text("the update server", url, code, h))));
    long status = 0;
    // Curl reports success for an answer with an error status, so the status needs its own test.
    // Such a page's body has already gone into the sink, which is why callers must not use the
    // sink unless this function succeeds.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400)
        return std::unexpected(
            updater_fail(detail::format_text("{} was redirected; redirects are refused", what)));
    if (status != 200)
        return std::unexpected(
            updater_fail(detail::format_text("{} answered HTTP {}", what, std::to_string(status))));
    return {};
}

// The core holds the three numbers, pre the dot-separated pre-release identifiers; an empty pre
// means a final release.
struct Version {
    std::vector<std::uint64_t> core;
    std::vector<std::string> pre;
};

std::optional<std::uint64_t> number(std::string_view text) {
    // Any 18-digit number fits in 64 bits, so the loop below cannot overflow. Longer digit strings
    // count as not a number.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Always gives at least one part and keeps empty ones: "1..2" becomes "1", "" and "2", which lets
// parse_version refuse it.
std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(by, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

std::optional<Version> parse_version(std::string_view text) {
    text = zorvel::text::trim(text);
    if (const auto plus = text.find('+'); plus != std::string_view::npos)
        text = text.substr(0, plus); // build data does not order versions
    Version v;
    // Searched after the build data is gone, so a dash inside that data is not mistaken for a
    // pre-release. "1.4.0-rc.1+7" gives the core 1, 4, 0 and the identifiers "rc" and "1".
    const auto dash = text.find('-');
    for (const auto part : split(text.substr(0, dash), '.')) {
        const auto n = number(part);
        if (!n)
            return std::nullopt;
        v.core.push_back(*n);
    }
    if (v.core.size() != 3)
        return std::nullopt;
    if (dash != std::string_view::npos) {
        for (const auto part : split(text.substr(dash + 1), '.')) {
            // Refuses "1.4.0-" and "1.4.0-rc..1", where an identifier is missing.
            if (part.empty())
                return std::nullopt;
            v.pre.emplace_back(part);
        }
    }
    return v;
}

// Orders two pre-release identifiers. Two numbers compare by value, so "2" comes before "10",
// which plain text order would turn round; two words compare byte by byte.
int compare_identifiers(const std::string& a, const std::string& b) {
    const auto na = number(a);
    const auto nb = number(b);
    if (na && nb)
        return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    if (na != nb && (na || nb))
        return na ? -1 : 1; // numeric identifiers sort first
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A member of the wrong type is treated like a missing one, so callers have a single case to
// handle.
std::optional<std::string> text_field(const zorvel::json::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The last path segment of the package URL, when it names a plain AppImage.
std::optional<std::string> package_file_name(std::string_view url) {
    // The query and fragment are cut first; a slash or an extension inside them must not decide
    // the name.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!desktop_release_safe_route_segment(name))
        return std::nullopt;
    // The ending is compared without regard to case. A leading dot is refused, as the installed
    // file would be hidden.
    if (!zorvel::text::ascii_lower(name).ends_with(".appimage") || name.starts_with("."))
        return std::nullopt;
    return std::string(name);
}

// A rename is lasting only once the folder that holds the name has been synced, not just the file.
Result<void> sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(updater_fail("install folder cannot be opened"));
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        return std::unexpected(updater_fail("install folder cannot be synced"));
    return {};
}

} // namespace

EnvLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        // A blank variable counts as unset, so it cannot wipe out a value from the config.
        if (value == nullptr || zorvel::text::is_blank(value))
            return std::nullopt;
        return std::string(value);
    };
}

bool update_url_allowed(std::string_view url) {
    const std::string_view trimmed = zorvel::text::trim(url);
    // An "@" anywhere is refused, which rules out addresses carrying a user name or password
    // before the host.
    if (trimmed.find('@') != std::string_view::npos)
        return false;
    return desktop_release_endpoint_is_safe_https(trimmed)
           || daemon_transport::is_loopback_http_url(trimmed);
}

// Reads the config first and lets the environment override it. Settings come back only with an
// allowed endpoint and a key that decodes.
Result<UpdaterSettings> updater_settings(std::string_view config_text,
                                         std::string_view current_version,
                                         const EnvLookup& env) {
    UpdaterSettings settings;
    settings.current_version = std::string(current_version);
    const auto config = zorvel::json::parse(config_text);
    const zorvel::json::Json* updater = nullptr;
    if (config && config->is_object()) {
        // A missing or oddly shaped section leaves the pointer null instead of failing, because
        // the environment may still supply everything.
        const auto pointer = zorvel::json::Json::json_pointer("/plugins/updater");
        if (config->contains(pointer) && config->at(pointer).is_object())
            updater = &config->at(pointer);
    }
    if (updater != nullptr) {
        settings.pubkey = text_field(*updater, "pubkey").value_or("");
        if (const auto it = updater->find("endpoints"); it != updater->end() && it->is_array())
            for (const auto& item : *it)
                if (item.is_string() && !zorvel::text::is_blank(item.get<std::string>())) {
                    // Only the first usable endpoint counts; later ones are not kept as fallbacks.
                    settings.endpoint = std::string(zorvel::text::trim(item.get<std::string>()));
                    break;
                }
    }
    if (const auto endpoint = env(k_endpoint_variable))
        settings.endpoint = std::string(zorvel::text::trim(*endpoint));
    if (const auto pubkey = env(k_pubkey_variable))
        settings.pubkey = std::string(zorvel::text::trim(*pubkey));
    // A folder named by the variable wins over the running AppImage and leaves the file name open,
    // so the package's own name is used. With neither present the folder stays unset: checks still
    // work, while an install is refused.
    if (const auto dir = env(k_install_dir_variable)) {
        settings.install_dir = fs::path(*dir);
    } else if (const auto appimage = env("APPIMAGE")) {
        // Running from an AppImage: the update replaces that file.
        const fs::path file(*appimage);
        settings.install_dir = file.parent_path();
        settings.install_name = file.filename().string();
    }
    if (settings.endpoint.empty())
        return std::unexpected(updater_fail("updater has no release feed endpoint"));
    if (!update_url_allowed(settings.endpoint))
        return std::unexpected(
            updater_fail("updater endpoint must be https (or http on this machine only)"));
    // The decoded key is dropped here; the point is to report a missing or broken key before any
    // request is made.
    ZORVEL_TRY(decode_updater_public_key(settings.pubkey));
    return settings;
}

// Gives -1, 0 or 1 as a is older than, equal to or newer than b, and nothing when either does not
// parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i])
            return va->core[i] < vb->core[i] ? -1 : 1;
    // With equal cores a final release is newer than its pre-releases: 1.4.0 beats 1.4.0-rc.1.
    if (va->pre.empty() || vb->pre.empty())
        return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (const int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0)
            return c;
    // When all shared identifiers match, the longer list is newer: 1.4.0-rc comes before
    // 1.4.0-rc.1.
    return va->pre.size() == vb->pre.size() ? 0 : (va->pre.size() < vb->pre.size() ? -1 : 1);
}

bool signed_comment_names_version(std::string_view comment, std::string_view version) {
    // Exactly the form releases are signed with: another product's signature, or a comment
    // that merely mentions the version among other words, does not vouch for this package.
    constexpr std::string_view k_product = "larkspan ";
    const std::string_view wanted = zorvel::text::trim(version);
    // For 1.4.0 only "larkspan 1.4.0" passes, at 9 + 5 = 14 characters; one extra trailing space
    // already fails.
    return !wanted.empty() && comment.size() == k_product.size() + wanted.size()
           && comment.starts_with(k_product) && comment.substr(k_product.size()) == wanted;
}

// Success with an empty optional means there is nothing newer; an error means the question could
// not be answered.
Result<std::optional<OfferedUpdate>> check_for_update(const UpdaterSettings& settings) {
    std::string body;
    Sink sink{.limit = k_max_feed_bytes, .text = &body};
    ZORVEL_TRY(http_get(settings.endpoint, sink, "release feed request", k_feed_timeout_ms));
    const auto feed = zorvel::json::parse(body);
    if (!feed || !feed->is_object())
        return std::unexpected(updater_fail("release feed is not a JSON object"));
    const auto version = text_field(*feed, "version");
    if (!version)
        return std::unexpected(updater_fail("release feed has no version"));
    const auto order = compare_versions(*version, settings.current_version);
    if (!order)
        return std::unexpected(updater_fail("release feed version is not a version"));
    // Equal and older versions are never offered, so a feed cannot move an installation back. This
    // comes before the platform lookup, so an up-to-date program does not mind a missing package
    // entry.
    if (*order <= 0)
        return std::optional<OfferedUpdate>{};
    const auto platforms = feed->find("platforms");
    if (platforms == feed->end() || !platforms->is_object() || !platforms->contains(settings.platform_key)
        || !(*platforms)[settings.platform_key].is_object())
        return std::unexpected(updater_fail(
            detail::format_text("release feed has no package for {}", settings.platform_key)));
    const auto& entry = (*platforms)[settings.platform_key];
    const auto url = text_field(entry, "url");
    const auto signature = text_field(entry, "signature");
    if (!url || !signature)
        return std::unexpected(updater_fail("release feed package entry is incomplete"));
    // Address and signature are passed on as the feed gave them; they are judged at install time.
    return std::optional<OfferedUpdate>(OfferedUpdate{*version, *url, *signature});
}

Result<fs::path> download_verify_install(const UpdaterSettings& settings,
                                         const OfferedUpdate& update) {
    if (!settings.install_dir)
        return std::unexpected(updater_fail(
            "this installation is managed by the system package manager; install the update "
            "from the latest release"));
    // Key, signature and file name are all checked before the download, so a bad one costs no
    // transfer.
    ZORVEL_TRY_ASSIGN(const auto key, decode_updater_public_key(settings.pubkey));
    ZORVEL_TRY_ASSIGN(const auto signature, decode_update_signature(update.signature));
    const auto url_name = package_file_name(update.url);
    if (!url_name)
        return std::unexpected(updater_fail("update package is not an AppImage"));
    const fs::path dir = *settings.install_dir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return std::unexpected(updater_fail("install folder does not exist"));
    // A running AppImage keeps its own file name, so shortcuts to it still work after the update.
    const fs::path target = dir / settings.install_name.value_or(*url_name);

    // The download lands beside the target so the final rename is atomic.
    std::string temp_name = (dir / ".larkspan-update-XXXXXX").string();
    // mkstemp writes the chosen name over the X characters, so temp_name holds the real path only
    // after this call.
    const int fd = ::mkstemp(temp_name.data());
    if (fd < 0)
        return std::unexpected(updater_fail("install folder is not writable"));
    const fs::path temp(temp_name);
    // Set up as soon as the file exists, so each early return below removes it.
    struct Cleanup {
        fs::path path;
        bool keep = false;
        ~Cleanup() {
            if (!keep) {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        }
    } cleanup{temp};
    // From here the stream owns the descriptor and fclose closes both; only when fdopen fails must
    // it be closed by hand.
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        return std::unexpected(updater_fail("install folder is not writable"));
    }
    Sink sink{.limit = k_max_package_bytes, .file = file};
    auto downloaded = http_get(update.url, sink, "update download", 0);
    // Data must be on disk before the rename, or a power cut could leave the target name on an
    // incomplete file. The flush also lets the verification, which reopens the file by path, see
    // all of it.
    const bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    std::fclose(file);
    // Looked at only after the stream is closed, and ahead of the flush result, so the download's
    // own error is the one reported.
    if (!downloaded)
        return std::unexpected(downloaded.error());
    if (!flushed)
        return std::unexpected(updater_fail("update package cannot be written"));

    // The cleanup deletes the download on every refusal below, and the message says so.
    const auto refused = [](std::string_view why) {
        return std::unexpected(updater_fail(
            detail::format_text("update download failed verification and was deleted: {}", why)));
    };
    // Has to come before the version test below: only this call proves the trusted comment
    // genuine.
    if (auto verified = verify_minisign_file(key, signature, temp); !verified)
        return refused(verified.error().text());
    // Stops an older, properly signed package from being passed off as new: offered as 1.5.0 with
    // a comment saying "larkspan 1.4.0", it is refused.
    if (!signed_comment_names_version(signature.trusted_comment, update.version))
        return refused("the signed trusted comment does not name the offered version");

    // mkstemp creates the file for its owner alone and not executable, so the mode is set before
    // the file takes the target's name.
    if (::chmod(temp.c_str(), 0755) != 0)
        return std::unexpected(updater_fail("update package cannot be made executable"));
    // Replaces an existing target in one step. The running program keeps the old file's contents
    // until it exits.
    fs::rename(temp, target, ec);
    if (ec)
        return std::unexpected(updater_fail("update package cannot be installed"));
    // The temporary name no longer exists after the rename, so there is nothing left to clean up.
    cleanup.keep = true;
    ZORVEL_TRY(sync_directory(dir));
    return target;
}

// Replaces this process with the installed program, keeping its arguments; it returns only when
// execv fails.
void restart_into(const fs::path& installed) {
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    // The kernel separates arguments with NUL bytes, so spaces and empty arguments survive the
    // split.
    while (std::getline(cmdline, arg, '\0'))
        args.push_back(arg);
    // Without a readable command line the program still needs its first argument, which is
    // overwritten just below.
    if (args.empty())
        args.push_back(installed.string());
    args[0] = installed.string();
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change from here until execv.
    for (auto& a : args)
        argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(installed.c_str(), argv.data());
}

} // namespace larkspan::desktop::updates
