#include <zorvel/state/lease_clock.hpp>
#include <zorvel/state/validators.hpp>
#include <zorvel/support/concat.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/process_life.hpp>
#include <zorvel/sync/lifecycle.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <sys/random.h>
#include <unistd.h>

namespace zorvel::sync {

namespace {

// What tells this machine's processes apart from another's that share the database (a
// synced folder, a container): the host name, the boot and the pid namespace, hashed to
// eight hex digits so a token stays short and names none of them.
std::string machine_tag() {
    static const std::string tag = [] {
        std::string seed;
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            seed += host;
        std::ifstream boot("/proc/sys/kernel/random/boot_id");
        std::string boot_id;
        std::getline(boot, boot_id);
        seed += text::concat("|", boot_id, "|");
        char ns[128] = {};
        const auto n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
        if (n > 0)
            seed.append(ns, static_cast<std::size_t>(n));
        return sha256_hex(seed).substr(0, 8);
    }();
    return tag;
}

bool all_of_class(std::string_view text, bool (*pred)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

enum class Holder { alive, gone, unknown };

// The holder of a claim as far as this machine can tell: `unknown` for a worker id that
// `run_claim_token` did not make on this machine, boot and pid namespace (an agent's name,
// another machine's run), else whether its process still runs.
Holder claim_holder(std::string_view worker_id) {
    // "<name>.<12 hex>-<pid>-<start ticks>-<8 hex>", maybe followed by ".parts"; tokens of
    // earlier builds lack the start ticks.
    constexpr std::string_view k_parts = ".parts";
    if (worker_id.ends_with(k_parts))
        worker_id.remove_suffix(k_parts.size());
    const auto dot = worker_id.rfind('.');
    if (dot == std::string_view::npos)
        return Holder::unknown;
    std::string_view tail = worker_id.substr(dot + 1);
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; parts.size() < 5;) {
        const auto dash = tail.find('-', at);
        parts.push_back(tail.substr(at, dash == std::string_view::npos ? dash : dash - at));
        if (dash == std::string_view::npos)
            break;
        at = dash + 1;
    }
    if (parts.size() != 3 && parts.size() != 4)
        return Holder::unknown;
    const auto nonce = parts.front();
    const auto pid_text = parts[1];
    const auto tag = parts.back();
    const bool has_start = parts.size() == 4;
    if (nonce.size() != 12 || !all_of_class(nonce, hex_digit) || pid_text.size() > 9
        || !all_of_class(pid_text, decimal_digit) || tag.size() != 8
        || !all_of_class(tag, hex_digit)
        || (has_start && (parts[2].size() > 19 || !all_of_class(parts[2], decimal_digit))))
        return Holder::unknown;
    if (tag != machine_tag())
        return Holder::unknown;
    const auto pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
    if (pid <= 1)
        return Holder::unknown;
    // A pid that runs is the holder unless it started at another time (a reused pid).
    const auto started =
        has_start ? std::optional<std::uint64_t>(std::stoull(std::string(parts[2]))) : std::nullopt;
    return process_life::gone(pid, started) ? Holder::gone : Holder::alive;
}

} // namespace

bool claim_holder_gone(std::string_view worker_id) {
    return claim_holder(worker_id) == Holder::gone;
}

std::optional<std::string_view> stale_claim_reason(std::optional<std::int64_t> lease_expires_at,
                                                   const std::optional<std::string>& worker_id,
                                                   std::int64_t now,
                                                   bool force) {
    if (force)
        return "forced";
    // The holder first: a live run of this machine keeps its claim whatever the clocks
    // say (its own may be behind, the reader's ahead), and a gone one loses it at once.
    switch (worker_id ? claim_holder(*worker_id) : Holder::unknown) {
    case Holder::alive:
        return std::nullopt;
    case Holder::gone:
        return "holder_gone";
    case Holder::unknown:
        break;
    }
    if (lease_expires_at
        && !state::claim_deadline_is_live(*lease_expires_at, now, k_max_lease_seconds))
        return "lease_expired";
    return std::nullopt;
}

bool claim_is_stale(std::optional<std::int64_t> lease_expires_at,
                    const std::optional<std::string>& worker_id,
                    std::int64_t now) {
    return stale_claim_reason(lease_expires_at, worker_id, now, false).has_value();
}

std::string_view recovery_error(std::string_view reason) {
    if (reason == "forced")
        return "lease recovered";
    if (reason == "holder_gone")
        return "the run holding the lease has ended";
    return "lease expired";
}

std::int64_t clamp_lease_seconds(std::int64_t seconds) {
    return std::clamp(seconds, k_min_lease_seconds, k_max_lease_seconds);
}

Result<std::string> run_claim_token(std::string_view worker) {
    // ".{nonce}-{pid}-{start ticks}-{machine}" and ".parts"
    constexpr std::size_t k_token_room = 128 - 13 - 11 - 21 - 9 - 6;
    ZORVEL_TRY_ASSIGN(const auto name, state::normalize_worker_id(worker));
    if (name.size() > k_token_room)
        return fail(ZorvelError::invalid_command(
            "worker id may contain only letters, numbers, dash, underscore, and dot"));
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy source: the pid and the clock still tell runs of one machine apart.
        static std::atomic<unsigned> counter{0};
        const auto mixed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL
                           ^ static_cast<std::uint64_t>(
                               std::chrono::steady_clock::now().time_since_epoch().count())
                           ^ counter.fetch_add(1);
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string token = name + ".";
    for (const unsigned char b : bytes) {
        token += k_hex[b >> 4];
        token += k_hex[b & 15];
    }
    // The holder, so that a later run can tell a killed run's claims from a live one's, and
    // a process that reused its pid from it.
    token += text::concat("-", std::to_string(::getpid()));
    if (const auto started = process_life::start_ticks(::getpid()))
        token += text::concat("-", std::to_string(*started));
    token += text::concat("-", machine_tag());
    return token;
}

} // namespace zorvel::sync
