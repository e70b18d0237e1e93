// A small S3 client on libcurl: SigV4-signed GetObject streamed chunk by chunk into a
// sink. Path-style or virtual-host addressing, session tokens, no redirects, connect and
// stall timeouts, reply bodies read with a size bound.
#pragma once

#include <zorvel/provider/error.hpp>
#include <zorvel/provider/sigv4.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvel::provider {

// How long one object may take. A trickling server can hold a transfer that never stalls,
// so a transfer must keep a minimum rate over a window and also gets a whole deadline.
struct S3TransferLimits {
    // Outside a request only: the whole deadline's floor, the slowest average rate it allows
    // beyond that floor, and its cap. A declared size is the outside's word, so it stretches
    // the deadline only up to the cap: 4 hours, which a 64 GB object meets at 4.6 MB/s; the
    // rate reaches the cap at about 940 MB.
    std::chrono::milliseconds deadline_floor{60'000};
    std::uint64_t deadline_bytes_per_second = 64 * 1024;
    std::chrono::milliseconds deadline_cap{4 * 60 * 60 * 1000};
    // A transfer slower than this on average over `stall_timeout` is abandoned, so a server
    // that sends a byte now and then cannot hold it up to the deadline.
    std::uint64_t minimum_bytes_per_second = 4 * 1024;
    std::chrono::seconds stall_timeout{60};
    bool operator==(const S3TransferLimits&) const = default;
};

// Within a request, what is left of its time budget (at least 1 ms), whatever size the
// object declares: a size is the outside's word. Outside a request, floor + size / rate,
// never past the cap (nor below the floor when the cap is set lower).
[[nodiscard]] std::chrono::milliseconds object_deadline(const S3TransferLimits& limits,
                                                        std::uint64_t size);

struct S3ClientSettings {
    SigV4Credentials credentials{};
    std::string credentials_provider{};
    std::string region{};
    bool force_path_style = false;
    // "scheme://host[:port][/base]"; absent means the provider's default for the region.
    std::optional<std::string> endpoint{};
    std::chrono::milliseconds connect_timeout{10'000};
    S3TransferLimits limits{};
};

// Receives a successful object body.
class GetObjectSink {
public:
    virtual ~GetObjectSink() = default;
    // Called once when a successful answer starts, before any chunk (also for an empty body).
    [[nodiscard]] virtual ProviderResult<void> begin() = 0;
    [[nodiscard]] virtual ProviderResult<void> chunk(std::string_view bytes) = 0;

    // Asked about once a second also while no byte arrives; true ends the transfer with
    // the cancellation error.
    [[nodiscard]] virtual bool stop_requested() const { return false; }
};

enum class GetObjectStage {
    request,  // no successful answer: transport failure or an error status
    stream,   // the body broke off after a successful answer began
    sink,     // the sink refused: its error is returned unchanged
    deadline, // the object's deadline or the stall timeout ran out ("... timed out ...")
};

struct GetObjectError {
    GetObjectStage stage = GetObjectStage::request;
    ProviderError error{};
};

struct S3RequestTarget {
    std::string url{};
    std::string host{};
    std::string canonical_uri{};
};

class S3Client {
public:
    [[nodiscard]] static ProviderResult<S3Client> create(S3ClientSettings settings);

    // The URL, Host header and canonical path for one object, built from parts by the URL
    // API: the bucket must pass the S3 naming rule first (so it can never pick the host),
    // the key is sent exactly, each byte percent-encoded except unreserved characters and "/".
    [[nodiscard]] ProviderResult<S3RequestTarget> object_target(std::string_view bucket,
                                                                std::string_view key) const;

    // `expected_size` sets the object's deadline (the floor alone when absent).
    [[nodiscard]] std::expected<void, GetObjectError>
    get_object(std::string_view bucket,
               std::string_view key,
               GetObjectSink& sink,
               std::optional<std::uint64_t> expected_size = std::nullopt) const;

    [[nodiscard]] const S3ClientSettings& settings() const { return settings_; }

private:
    explicit S3Client(S3ClientSettings settings)
        : settings_(std::move(settings)) {}

    S3ClientSettings settings_;
};

// "service error: HTTP {status}: {Code} ({Message})" from the XML error, each part when present.
[[nodiscard]] std::string describe_s3_error_reply(long status, std::string_view body);

} // namespace zorvel::provider
