/*
 * Reads the JSON record that a daemon leaves in a workspace, and the token file it names, and
 * decides whether they belong to this user's daemon for this folder. The text is read up to a size
 * limit, parsed, decoded and validated, and git is asked whether it tracks the file; a failure
 * there is an error. Then owner, recorded root and token path are judged, and a doubt there comes
 * back as a fault with words instead. Reading a token does not judge its path, so callers must do
 * that first. Nothing is cached: each call looks at the disk again.
 */
#include <zorvel/daemon/endpoint.hpp>
#include <zorvel/git/runner.hpp>
#include <zorvel/records/record_file.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/net.hpp>
#include <zorvel/support/text.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvel::daemon {

namespace {

// The endpoint file is a few hundred bytes of JSON; anything far larger is not ours.
constexpr std::uint64_t k_max_endpoint_file_bytes = 64 * 1024;

using json::Json;

// The order is part of the format: from_values picks values by position, and decode_metadata
// accepts a bare array in this order. A new field also needs the array sizes, from_values and the
// table used by to_json to change.
constexpr std::array<std::string_view, 8> k_fields{"schema_version",
                                                   "endpoint",
                                                   "bind_addr",
                                                   "root",
                                                   "auth_required",
                                                   "token_path",
                                                   "pid",
                                                   "started_at"};

// Names the type found but not the value, so the file's content does not end up in the message.
ZorvelError field_type_error(std::string_view field, const Json& value, std::string_view expected) {
    return ZorvelError::json("invalid type: " + std::string(value.type_name()) + ", expected "
                             + std::string(expected) + " for field `" + std::string(field) + "`");
}

// A value that does not fit T is refused, never cut: for a 32-bit field 4294967296 fails the first
// test and -1 the second. A number such as 1.5 matches neither branch and is a type error.
template <class T>
Result<T> read_integer(std::string_view field, const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail(ZorvelError::json("invalid value: integer out of range for field `"
                                          + std::string(field) + "`"));
        return static_cast<T>(v);
    }
    // Unsigned values were dealt with above, so only the lower bound is left to test.
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return fail(ZorvelError::json("invalid value: integer out of range for field `"
                                          + std::string(field) + "`"));
        return static_cast<T>(v);
    }
    // The type name is chosen by sign alone, which fits the two types used here, 64-bit signed and
    // 32-bit unsigned; another T would be misnamed.
    return fail(field_type_error(field, value, std::is_signed_v<T> ? "i64" : "u32"));
}

Result<std::string> read_string(std::string_view field, const Json& value) {
    if (!value.is_string())
        return fail(field_type_error(field, value, "a string"));
    return value.get<std::string>();
}

// Fills the record from the eight values in table order (`nullptr` = key absent).
Result<DaemonEndpointMetadata> from_values(const std::array<const Json*, 8>& values) {
    // Runs before any value is used, so the dereferences below cannot meet a null pointer;
    // token_path is the one key that may be absent and has its own test.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == nullptr && k_fields[i] != "token_path")
            return fail(ZorvelError::json("missing field `" + std::string(k_fields[i]) + "`"));
    }
    DaemonEndpointMetadata m;
    ZORVEL_TRY_ASSIGN(m.schema_version, read_integer<std::uint32_t>(k_fields[0], *values[0]));
    ZORVEL_TRY_ASSIGN(m.endpoint, read_string(k_fields[1], *values[1]));
    ZORVEL_TRY_ASSIGN(m.bind_addr, read_string(k_fields[2], *values[2]));
    ZORVEL_TRY_ASSIGN(m.root, read_string(k_fields[3], *values[3]));
    if (!values[4]->is_boolean())
        return fail(field_type_error(k_fields[4], *values[4], "a boolean"));
    m.auth_required = values[4]->get<bool>();
    // A missing key and an explicit JSON null both leave token_path unset.
    if (values[5] != nullptr && !values[5]->is_null()) {
        ZORVEL_TRY_ASSIGN(auto token_path, read_string(k_fields[5], *values[5]));
        m.token_path = std::move(token_path);
    }
    ZORVEL_TRY_ASSIGN(m.pid, read_integer<std::uint32_t>(k_fields[6], *values[6]));
    ZORVEL_TRY_ASSIGN(m.started_at, read_integer<std::int64_t>(k_fields[7], *values[7]));
    return m;
}

// At most five digits keep value at 99999 or less, so it cannot overflow. "0" and "65536" are
// refused; "00080" passes as 80.
bool is_port(std::string_view port) {
    if (port.empty() || port.size() > 5)
        return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool is_loopback_http_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    // A NUL or line break would make the host checked here differ from the one a C string
    // or a request line carries on.
    if (url.size() < scheme.size() || text::has_control_character(url))
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i])
            return false;
    }
    auto rest = url.substr(scheme.size());
    // The authority ends at the first slash, question mark or hash; with none of them, it is all
    // the rest.
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return false;
    // An IPv6 address has colons of its own, so the bracket sets the host's end: "[::1]:7000"
    // splits into "[::1]" and ":7000". Anything but a port after the bracket is refused.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos
            || !net::is_loopback_host(authority.substr(0, close + 1)))
            return false;
        const auto after = authority.substr(close + 1);
        return after.empty() || (after.starts_with(':') && is_port(after.substr(1)));
    }
    const auto colon = authority.find(':');
    // Equal when there is one colon, or none at all, since both searches then give npos. An
    // unbracketed "::1" has two and is refused.
    if (colon != authority.rfind(':'))
        return false;
    // A colon with nothing after it, as in "localhost:", fails here because is_port refuses an
    // empty text.
    if (colon != std::string_view::npos && !is_port(authority.substr(colon + 1)))
        return false;
    return net::is_loopback_host(authority.substr(0, colon));
}

// Whether `path` itself (not what a link names) is another user's or may be written by
// other users: then another user may have written what it holds.
std::optional<EndpointRecordFault> owner_fault(const std::filesystem::path& path) {
    struct stat st {};

    // When the file cannot be examined its owner is unknown, and that counts as not this user's.
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return EndpointRecordFault::not_owned;
    // Mode 0644 passes and 0664 does not. On Linux a symbolic link's own mode is 0777, so a link
    // is refused here wherever it leads.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EndpointRecordFault::writable_by_others;
    return std::nullopt;
}

// Closes the descriptor on each way out of the reader. It must be given an open descriptor, and it
// cannot be copied, because a second close could hit a number that has been reused.
struct ClosedOnExit {
    int fd;

    explicit ClosedOnExit(int descriptor)
        : fd(descriptor) {}

    ClosedOnExit(const ClosedOnExit&) = delete;
    ClosedOnExit& operator=(const ClosedOnExit&) = delete;

    ~ClosedOnExit() { ::close(fd); }
};

} // namespace

std::filesystem::path daemon_endpoint_path(const std::filesystem::path& root) {
    return root / ".zorvel" / "state" / "daemon-endpoint.json";
}

// Asks git whether it tracks `relative`, a path below root. Trouble on the way gives unknown
// rather than untracked, so callers can refuse what git could not answer.
state::Tracking workspace_file_tracking(const std::filesystem::path& root,
                                        const std::filesystem::path& relative) {
    namespace fs = std::filesystem;
    // The repository that holds the root is the nearest `.git` at or above it (git itself is
    // only ever run in a repository's own folder); with none, nothing tracks the file.
    std::error_code ec;
    fs::path start = fs::absolute(root, ec).lexically_normal();
    if (ec)
        return state::Tracking::unknown;
    // "/ws/" has an empty last part; its parent is "/ws", the same folder without the slash.
    // Otherwise the walk upwards would visit that folder twice.
    if (!start.has_filename())
        start = start.parent_path();
    fs::path holder = start;
    for (;;) {
        std::error_code status_ec;
        // `.git` may be a folder, a file or a link, so anything that exists counts. An entry that
        // cannot be examined is not not_found either: the walk stops there and git has to answer,
        // instead of the file passing as untracked.
        if (fs::symlink_status(holder / ".git", status_ec).type() != fs::file_type::not_found)
            break;
        // The parent of "/" is "/" itself, so this is where the walk ends when no repository was
        // found.
        if (holder == holder.parent_path() || holder.empty())
            return state::Tracking::untracked;
        holder = holder.parent_path();
    }
    // Git runs in holder, so the path must start there: root "/repo/sub" with holder "/repo" gives
    // "sub/.zorvel/state/...". When both are the same, the relative part is "." and normalising
    // drops it.
    const fs::path path = (start.lexically_relative(holder) / relative).lexically_normal();
    git::Scope unscoped;
    // With literal pathspecs a `*` or `[` in a folder's name stands for itself instead of matching
    // other files. ls-files prints the path if it is tracked, and for an untracked one prints
    // nothing and still exits with 0.
    auto listed = git::run_git_raw(
        unscoped, holder, {"--literal-pathspecs", "ls-files", "-z", "--", path.generic_string()});
    if (!listed || listed->exit_code != 0)
        return state::Tracking::unknown;
    return listed->stdout_data.empty() ? state::Tracking::untracked : state::Tracking::tracked;
}

// Accepts a file directly inside one of two folders: the workspace's state folder, if git does not
// track the file, or the daemon's folder under XDG_RUNTIME_DIR. The file itself is neither opened
// nor examined; read_daemon_token_text does that.
TokenPathFault daemon_token_path_fault(const std::filesystem::path& root,
                                       std::string_view token_path) {
    namespace fs = std::filesystem;
    if (text::has_control_character(token_path))
        return TokenPathFault::outside;
    const fs::path path{std::string(token_path)};
    // A trailing slash leaves the last part empty, so "/a/b/" names no file and is refused.
    if (!path.is_absolute() || path.filename().empty())
        return TokenPathFault::outside;
    for (const auto& part : path)
        if (part == ".." || part == ".")
            return TokenPathFault::outside;
    std::error_code ec;
    // Links in the folder part are resolved before comparing, so what counts is where the file
    // lies and not how the path is spelled. A folder that does not exist cannot be resolved and is
    // outside.
    const auto folder = fs::canonical(path.parent_path(), ec);
    if (ec)
        return TokenPathFault::outside;
    const auto is_folder = [&](const fs::path& base) {
        std::error_code error;
        const auto canonical = fs::canonical(base, error);
        return !error && canonical == folder;
    };
    if (is_folder(root / ".zorvel" / "state")) {
        // Only the file name is taken from the record. The folder has just been shown to be this
        // one, so the path put to git does not depend on the record's spelling.
        switch (workspace_file_tracking(root, fs::path(".zorvel") / "state" / path.filename())) {
        case state::Tracking::untracked:
            return TokenPathFault::none;
        case state::Tracking::tracked:
            return TokenPathFault::tracked;
        case state::Tracking::unknown:
            return TokenPathFault::tracking_unknown;
        }
        // Reached only by a value that is none of the enumerators; the path is then refused rather
        // than let through.
        return TokenPathFault::tracking_unknown;
    }
    // Only the daemon's own folder there: every program of the user keeps its sockets and
    // one-line files in the runtime folder, and none of them is the daemon's token.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An empty or relative value is treated like an unset one: a relative folder would depend on
    // where the process happens to run.
    if (runtime == nullptr || !fs::path(runtime).is_absolute())
        return TokenPathFault::outside;
    const auto daemon_folder = fs::path(runtime) / k_daemon_runtime_folder;
    // The folder must also belong to this user and be writable by nobody else; otherwise another
    // user could have put the token file there.
    return is_folder(daemon_folder) && !owner_fault(daemon_folder) ? TokenPathFault::none
                                                                   : TokenPathFault::outside;
}

bool daemon_token_path_allowed(const std::filesystem::path& root, std::string_view token_path) {
    return daemon_token_path_fault(root, token_path) == TokenPathFault::none;
}

// Each text goes on from "the daemon endpoint file", which callers put in front, so it has to
// start with a verb in lower case.
std::string_view daemon_token_path_refusal(TokenPathFault fault) {
    switch (fault) {
    case TokenPathFault::none:
        break;
    case TokenPathFault::outside:
        return "names a token file outside this workspace's state folder and zorveld's own "
               "runtime folder";
    case TokenPathFault::tracked:
        return "names a token file git tracks, so it came with the repository and no daemon "
               "of this machine wrote it; it is not read: untrack it, then restart zorveld";
    case TokenPathFault::tracking_unknown:
        return "names a token file in this workspace's state folder, but git cannot say "
               "whether it tracks it, so it may have come with the repository; it is not read";
    }
    return "names a token file that may be read";
}

namespace {

// Two shapes are accepted: an object, whose unknown keys are ignored, and an array of exactly
// eight values in the order of k_fields. The pointers lead into parsed, so it must stay alive
// until from_values has copied the values out.
Result<DaemonEndpointMetadata> decode_metadata(const Json& parsed) {
    std::array<const Json*, 8> values{};
    if (parsed.is_array()) {
        if (parsed.size() != values.size())
            return fail(ZorvelError::json("invalid length " + std::to_string(parsed.size())
                                          + ", expected struct DaemonEndpointMetadata with 8 "
                                            "elements"));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = &parsed[i];
        return from_values(values);
    }
    if (!parsed.is_object())
        return fail(ZorvelError::json("invalid type: " + std::string(parsed.type_name())
                                      + ", expected struct DaemonEndpointMetadata"));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto it = parsed.find(k_fields[i]);
        // An absent key becomes a null pointer, while a key holding JSON null becomes a pointer to
        // that null; from_values tells them apart for the required fields.
        values[i] = it == parsed.end() ? nullptr : &*it;
    }
    return from_values(values);
}

} // namespace

// Decodes only: schema version, root and address are not judged here, which is the work of
// validate_daemon_endpoint_metadata.
Result<DaemonEndpointMetadata> parse_daemon_endpoint_metadata(std::string_view text) {
    ZORVEL_TRY_ASSIGN(const auto parsed, json::parse(text));
    return decode_metadata(parsed);
}

namespace {

// The record as the file holds it, before it is judged as this workspace's daemon's.
Result<std::optional<DaemonEndpointMetadata>>
read_endpoint_file(const std::filesystem::path& root) {
    const auto path = daemon_endpoint_path(root);
    // Each later step needs the one before it and gives its own reason on failure, so a caller can
    // tell an unreadable file from a half-written or an invalid one.
    auto read = records::read_record_if_present(path, k_max_endpoint_file_bytes);
    if (!read)
        return fail(read.error().with_reason(FailureReason::daemon_endpoint_unreadable));
    // A missing file is no error: success with an empty optional says that no daemon has left a
    // record.
    if (!*read)
        return std::optional<DaemonEndpointMetadata>{};
    // The daemon may be writing it right now, or was stopped while it did: an empty or cut
    // text is a file half written, a whole one that does not hold is another matter.
    const auto parsed = json::parse(**read);
    if (!parsed)
        return fail(parsed.error().with_reason(FailureReason::daemon_endpoint_half_written));
    auto metadata = decode_metadata(*parsed);
    if (!metadata)
        return fail(metadata.error().with_reason(FailureReason::daemon_endpoint_invalid));
    // The record is the daemon's file, not the caller's input: said without a caller's lead.
    if (auto valid = validate_daemon_endpoint_metadata(*metadata); !valid)
        return fail(
            ZorvelError::peer(valid.error().text(), FailureReason::daemon_endpoint_invalid));
    // A record the repository carries came with the clone: no daemon of this machine wrote it,
    // and a caller that read it as absent would tell the person to start a daemon that may be
    // running. When git cannot say, it may be a clone's, and nothing else tells: not used.
    switch (workspace_file_tracking(
        root, std::filesystem::path(".zorvel") / "state" / "daemon-endpoint.json")) {
    case state::Tracking::untracked:
        break;
    case state::Tracking::tracked:
        return fail(ZorvelError::peer("git tracks `.zorvel/state/daemon-endpoint.json`, so it "
                                      "came with the repository and no daemon of this machine "
                                      "wrote it; it is not used: untrack it, then restart zorveld",
                                      FailureReason::daemon_endpoint_unreadable));
    case state::Tracking::unknown:
        return fail(ZorvelError::io("git cannot read the repository that holds this workspace, "
                                    "so whether `.zorvel/state/daemon-endpoint.json` came with "
                                    "the folder cannot be told; it is not used")
                        .with_reason(FailureReason::daemon_endpoint_unreadable));
    }
    return std::optional<DaemonEndpointMetadata>(std::move(*metadata));
}

// A path the kernel makes name whichever folder its reader is in: anything under `/proc`
// (`/proc/self/cwd`), and under `/dev` a path through one of its own links (`/dev/fd/3`,
// `/dev/stdin`, both into `/proc`). A real folder there (`/dev/shm/ws`) is a folder like any
// other, judged by the rest of the rule.
bool names_the_readers_folder(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // The root "/" and empty parts are dropped, so "/dev/shm/ws/" becomes "dev", "shm", "ws" and
    // the parts can be tested by index.
    std::vector<fs::path> parts;
    for (const auto& part : path)
        if (part != "/" && !part.empty())
            parts.push_back(part);
    if (parts.empty())
        return false;
    if (parts[0] == "proc")
        return true;
    if (parts[0] != "dev")
        return false;
    if (parts.size() < 2)
        return true;
    std::error_code ec;
    // symlink_status does not follow the link, so "/dev/fd" shows as a link and is refused while
    // "/dev/shm" shows as a folder. An entry that does not exist is no folder either and is
    // refused too.
    return fs::symlink_status(fs::path("/dev") / parts[1], ec).type() != fs::file_type::directory;
}

// Device and inode together identify a folder, whatever its spelling and links. Both paths must
// exist; testing one side for being a folder is enough, since the same inode has the same type.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat left {};

    struct stat right {};

    return ::stat(a.c_str(), &left) == 0 && ::stat(b.c_str(), &right) == 0 && S_ISDIR(left.st_mode)
           && left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

} // namespace

// Judges the spelling of the recorded root first, then whether it names the caller's folder. The
// first failure is not_as_written, the second other_folder, and the user is told different things
// for them.
RootFault daemon_root_fault(const std::filesystem::path& root, std::string_view recorded) {
    namespace fs = std::filesystem;
    if (recorded.empty() || text::has_control_character(recorded))
        return RootFault::not_as_written;
    const fs::path written{std::string(recorded)};
    if (!written.is_absolute() || names_the_readers_folder(written))
        return RootFault::not_as_written;
    // Looked at before any normalising, which would remove these parts and hide that they were
    // written.
    for (const auto& part : written)
        if (part == "." || part == "..")
            return RootFault::not_as_written;
    std::error_code ec;
    const auto absolute = fs::absolute(root, ec);
    if (ec)
        return RootFault::other_folder;
    // Makes "/ws/" and "/ws" compare as equal. "/" also has no file name but has no relative part
    // either, so it stays as it is.
    const auto plain = [](const fs::path& path) {
        auto normal = path.lexically_normal();
        if (!normal.has_filename() && normal.has_relative_path())
            normal = normal.parent_path();
        return normal;
    };
    const auto named = plain(written);
    bool equal = named == plain(absolute);
    if (!equal) {
        // The root's own resolved form holds no link, so naming it names no other folder.
        const auto resolved = fs::canonical(absolute, ec);
        // If root is "/home/u/link" leading to "/data/ws", a record naming "/data/ws" is accepted.
        // One that names a third link to the same folder is not, though it would lead there as
        // well.
        equal = !ec && named == plain(resolved);
    }
    // Equal text is not enough. Normalising removes ".." without looking at links, so the plain
    // form of root may name another folder than root does, and the folder may no longer exist; the
    // disk has the last word.
    return equal && same_folder(named, absolute) ? RootFault::none : RootFault::other_folder;
}

// An error means that the file could not be read or holds no valid record. Otherwise there are
// three outcomes: a record; a fault with its words in not_used; or neither, when the file is
// absent.
Result<EndpointRecordRead> read_daemon_endpoint_record(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(auto metadata, read_endpoint_file(root));
    EndpointRecordRead out;
    if (!metadata)
        return out;
    // Leaves record empty, so a caller that looks at record alone cannot use a refused one by
    // mistake.
    const auto refuse = [&](EndpointRecordFault fault, std::string words) {
        out.fault = fault;
        out.not_used = std::move(words);
        return out;
    };
    // Written by this user and by nobody else: a file another user could have put there or
    // changed says nothing of this user's daemon.
    const auto file = daemon_endpoint_path(root);
    // The folder is judged as well as the file, because whoever may write in a folder can replace
    // a file in it, whatever that file's own mode is. `what` begins the sentence that the fault's
    // words finish.
    for (const auto& [path, what] :
         {std::pair{file, "is"}, std::pair{file.parent_path(), "lies in a folder that is"}}) {
        if (const auto fault = owner_fault(path)) {
            return refuse(*fault,
                          std::string(what)
                              + (*fault == EndpointRecordFault::not_owned
                                     ? " not this user's, so no daemon of this user wrote it"
                                     : " writable by other users, so another user may have "
                                       "written it"));
        }
    }
    switch (daemon_root_fault(root, metadata->root)) {
    case RootFault::none:
        break;
    case RootFault::not_as_written:
        return refuse(EndpointRecordFault::root_not_as_written,
                      "names its workspace root by a path that is not a plain absolute path "
                      "(one with `.` or `..`, under `/proc`, or through a link of `/dev`)");
    case RootFault::other_folder:
        return refuse(EndpointRecordFault::other_folder, "names a daemon serving another folder");
    }
    // Judged even when auth_required is false: a record that names an unacceptable token file is
    // refused as a whole.
    if (metadata->token_path) {
        if (const auto fault = daemon_token_path_fault(root, *metadata->token_path);
            fault != TokenPathFault::none)
            return refuse(EndpointRecordFault::token_path,
                          std::string(daemon_token_path_refusal(fault)));
    }
    out.record = std::move(*metadata);
    return out;
}

// Expects a read with a fault set, since not_used is empty without one. The words stored there go
// on from the file's name, and the fault picks the reason that callers act on.
ZorvelError unused_endpoint_record(const EndpointRecordRead& read) {
    // Its token file is said as a token that cannot be read, as the token's own faults are.
    if (read.fault == EndpointRecordFault::token_path)
        return ZorvelError::peer("the daemon endpoint file " + read.not_used,
                                 FailureReason::daemon_token_missing);
    return ZorvelError::peer(
        "`.zorvel/state/daemon-endpoint.json` " + read.not_used + "; it is not used",
        read.fault == EndpointRecordFault::other_folder ? FailureReason::daemon_other_workspace
        : read.fault == EndpointRecordFault::root_not_as_written
            ? FailureReason::daemon_endpoint_invalid
            : FailureReason::daemon_endpoint_unreadable);
}

// Drops the fault and its words, so a refused record looks the same as an absent one. A caller
// that must tell the two apart needs read_daemon_endpoint_record.
Result<std::optional<DaemonEndpointMetadata>>
read_daemon_endpoint_metadata(const std::filesystem::path& root) {
    ZORVEL_TRY_ASSIGN(auto read, read_daemon_endpoint_record(root));
    return std::move(read.record);
}

// Stops at the first thing wrong. The version comes first, because the other fields can only be
// judged under a layout this code knows.
Result<void> validate_daemon_endpoint_metadata(const DaemonEndpointMetadata& metadata) {
    if (metadata.schema_version != k_endpoint_schema_version)
        return fail(
            ZorvelError::invalid_command("unsupported daemon endpoint metadata schema version "
                                         + std::to_string(metadata.schema_version)));
    if (text::is_blank(metadata.endpoint))
        return fail(
            ZorvelError::invalid_command("daemon endpoint metadata is missing an endpoint"));
    if (text::is_blank(metadata.bind_addr))
        return fail(
            ZorvelError::invalid_command("daemon endpoint metadata is missing a bind address"));
    if (text::is_blank(metadata.root))
        return fail(
            ZorvelError::invalid_command("daemon endpoint metadata is missing a workspace root"));
    // A relative root would be judged against whichever folder the reader runs in.
    if (!std::filesystem::path(metadata.root).is_absolute())
        return fail(ZorvelError::invalid_command(
            "daemon endpoint metadata names a workspace root that is not an absolute path"));
    return validate_daemon_endpoint_url(metadata.endpoint);
}

// Spaces around the address are tolerated, but the caller's text is not changed, so whoever uses
// the endpoint must trim it as well, as daemon_request_url does.
Result<void> validate_daemon_endpoint_url(std::string_view endpoint) {
    if (!is_loopback_http_url(text::trim(endpoint)))
        return fail(ZorvelError::invalid_command(
            "daemon endpoint must be an http URL on a loopback address (127.0.0.0/8, ::1 or "
            "localhost)"));
    return {};
}

// Returns the trimmed token or one of three faults, which callers put into their own words. Where
// the file lies is not judged here: daemon_token_path_fault has to approve the path before.
std::expected<std::string, TokenFileFault>
read_daemon_token_text(const std::filesystem::path& path) {
    const auto unreadable = std::unexpected(TokenFileFault::unreadable);
    // O_NOFOLLOW and O_NONBLOCK: a link is never followed and a FIFO never waited on.
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (raw < 0)
        return unreadable;
    // From here on each return closes the descriptor.
    const ClosedOnExit closer{raw};

    struct stat st {};

    // Examines the open descriptor and not the path, so the file judged is the file read even if
    // the path is changed meanwhile. Any permission for group or others refuses it: 0600 passes,
    // 0640 does not.
    if (::fstat(raw, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0
        || static_cast<std::uint64_t>(st.st_size) > k_max_token_file_bytes)
        return unreadable;
    std::string content;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(raw, buffer, sizeof buffer);
        // A signal may interrupt a read before it has any bytes; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable;
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The size seen by fstat may be out of date if the file grows while it is read, so the
        // limit is applied again to what has arrived.
        if (content.size() > k_max_token_file_bytes)
            return unreadable;
    }
    if (!text::is_valid_utf8(content))
        return unreadable;
    // Trimming comes before the control character test, so the usual line break at the end, as in
    // "abc\n", is accepted and gives "abc", while one in the middle is refused.
    const auto token = text::trim(content);
    if (token.empty())
        return std::unexpected(TokenFileFault::empty);
    if (text::has_control_character(token))
        return std::unexpected(TokenFileFault::control_character);
    return std::string(token);
}

// The same reading for a named operation: the fault becomes an invalid_command error that says
// what the token was wanted for. Neither the path nor any of the file's content goes into the
// message.
Result<std::string> read_daemon_token_file(const std::filesystem::path& path,
                                           std::string_view operation) {
    auto token = read_daemon_token_text(path);
    if (token)
        return std::move(*token);
    const std::string op(operation);
    switch (token.error()) {
    case TokenFileFault::empty:
        return fail(ZorvelError::invalid_command("daemon auth token file is empty for " + op));
    case TokenFileFault::control_character:
        return fail(
            ZorvelError::invalid_command("daemon auth token holds control characters for " + op));
    case TokenFileFault::unreadable:
        break;
    }
    return fail(ZorvelError::invalid_command("daemon auth token could not be read for " + op));
}

namespace {

// Pairs each JSON key with its member for writing. Names must match k_fields, or from_values would
// miss a required field in a record that to_json wrote; a new member needs an entry in both.
constexpr auto k_daemon_endpoint_metadata_fields =
    std::tuple{fields::field("schema_version", &DaemonEndpointMetadata::schema_version),
               fields::field("endpoint", &DaemonEndpointMetadata::endpoint),
               fields::field("bind_addr", &DaemonEndpointMetadata::bind_addr),
               fields::field("root", &DaemonEndpointMetadata::root),
               fields::field("auth_required", &DaemonEndpointMetadata::auth_required),
               fields::field("token_path", &DaemonEndpointMetadata::token_path),
               fields::field("pid", &DaemonEndpointMetadata::pid),
               fields::field("started_at", &DaemonEndpointMetadata::started_at)};

} // namespace

json::OrderedJson to_json(const DaemonEndpointMetadata& m) {
    return fields::write(m, k_daemon_endpoint_metadata_fields);
}

} // namespace zorvel::daemon
