#include <zorvel/objects/restore_target.hpp>
#include <zorvel/objects/store.hpp>
#include <zorvel/provider/client_config.hpp>
#include <zorvel/provider/download.hpp>
#include <zorvel/provider/redaction.hpp>
#include <zorvel/support/digest.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/text.hpp>

#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace zorvel::provider {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_digest_message = "expected sha256 must be a 64-character hex digest";

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message() + " (os error "
           + std::to_string(code) + ")";
}

ProviderError plain(const ZorvelError& error) {
    if (error.kind() == ErrorKind::InvalidCommand)
        return provider_error(error.text());
    return from_core(error);
}

// Writes the body into a temporary file next to the target and links it into place.
class RestoreSink final : public GetObjectSink {
public:
    RestoreSink(const fs::path& root,
                const ProviderDownloadOptions& options,
                std::string provider_kind,
                const ProviderDownloadProgress& progress,
                const std::function<bool()>& stop)
        : root_(root)
        , options_(options)
        , provider_kind_(std::move(provider_kind))
        , progress_(progress)
        , stop_(stop) {}

    bool stop_requested() const override { return stop_ && stop_(); }

    ~RestoreSink() override { discard(); }

    RestoreSink(const RestoreSink&) = delete;
    RestoreSink& operator=(const RestoreSink&) = delete;

    ProviderResult<void> begin() override {
        std::error_code ec;
        canonical_ = fs::canonical(root_, ec);
        if (ec)
            return provider_fail(
                provider_error("failed to canonicalize workspace root", {system_text(ec.value())}));
        if (!fs::is_directory(canonical_, ec))
            return provider_fail(provider_error("workspace root `" + display_path(canonical_)
                                                + "` is not a directory"));
        const std::string_view trimmed = text::trim(options_.target_path);
        if (trimmed.empty())
            return provider_fail(provider_error("provider download target path must not be empty"));
        target_text_ = objects::normalize_slash_path(trimmed);
        ZORVEL_PROVIDER_TRY_ASSIGN(const fs::path relative, relative_path_from_slash(target_text_));
        if (!relative.empty())
            if (auto reserved = objects::reject_reserved_target(relative, target_text_); !reserved)
                return provider_fail(plain(reserved.error()));
        ZORVEL_PROVIDER_TRY_ASSIGN(const fs::path parent,
                                   ensure_safe_provider_restore_parent(canonical_, relative));
        target_ = canonical_ / relative;
        if (auto existing = objects::refuse_existing_target(target_, target_text_); !existing)
            return provider_fail(plain(existing.error()));
        tmp_ = provider_download_tmp_path(parent);
        const int fd =
            ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            const int code = errno;
            const std::string shown = display_path(tmp_);
            tmp_.clear();
            return provider_fail(provider_error(
                "failed to create temp download file `" + shown + "`", {system_text(code)}));
        }
        fd_ = fd;
        if (progress_)
            if (auto reported = progress_(0, options_.expected_size.value_or(0)); !reported)
                return provider_fail(std::move(reported).error());
        return {};
    }

    ProviderResult<void> chunk(std::string_view bytes) override {
        // Past the expected size the object is not the one planned: stop before writing,
        // so an endless body can never fill the disk.
        if (options_.expected_size && bytes.size() > *options_.expected_size - count_)
            return provider_fail(
                provider_error("provider object `" + options_.object_key + "` changed; expected "
                               + std::to_string(*options_.expected_size) + " bytes/"
                               + options_.expected_sha256.value_or("unknown") + ", found more than "
                               + std::to_string(*options_.expected_size) + " bytes"));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return provider_fail(
                    provider_error("failed to write provider object chunk", {system_text(errno)}));
            }
            done += static_cast<std::size_t>(n);
        }
        hasher_.update(bytes);
        if (bytes.size() > std::numeric_limits<std::uint64_t>::max() - count_)
            return provider_fail(provider_error("provider object is too large to count"));
        count_ += bytes.size();
        if (progress_)
            if (auto reported = progress_(count_, options_.expected_size.value_or(count_));
                !reported)
                return provider_fail(std::move(reported).error());
        return {};
    }

    // Verifies, syncs and links the finished file into place.
    ProviderResult<ProviderDownloadRestore> finish() {
        if (::fsync(fd_) != 0) {
            const int code = errno;
            discard();
            return provider_fail(
                provider_error("failed to sync provider object", {system_text(code)}));
        }
        ::close(fd_);
        fd_ = -1;
        const std::string digest = hasher_.finish_hex();
        const bool digest_differs = options_.expected_sha256 && *options_.expected_sha256 != digest;
        const bool size_differs = options_.expected_size && *options_.expected_size != count_;
        if (digest_differs || size_differs) {
            discard();
            return provider_fail(
                provider_error("provider object `" + options_.object_key + "` changed; expected "
                               + (options_.expected_size ? std::to_string(*options_.expected_size)
                                                         : std::string("unknown"))
                               + " bytes/" + options_.expected_sha256.value_or("unknown")
                               + ", found " + std::to_string(count_) + " bytes/" + digest));
        }
        if (::link(tmp_.c_str(), target_.c_str()) != 0) {
            const int code = errno;
            discard();
            if (code == EEXIST)
                return provider_fail(provider_error("refusing to hydrate `" + target_text_
                                                    + "` because it already exists"));
            return provider_fail(provider_error(system_text(code)));
        }
        std::error_code ec;
        fs::remove(tmp_, ec);
        tmp_.clear();
        if (ec)
            return provider_fail(provider_error(system_text(ec.value())));
        return ProviderDownloadRestore{.provider = options_.provider,
                                       .provider_kind = provider_kind_,
                                       .bucket = options_.bucket,
                                       .object_key = options_.object_key,
                                       .object_path = provider_kind_ + "://" + options_.bucket + "/"
                                                      + options_.object_key,
                                       .target_path = target_text_,
                                       .sha256 = digest,
                                       .size = count_};
    }

    // Removes the temporary file of a failed download.
    void discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!tmp_.empty()) {
            std::error_code ec;
            fs::remove(tmp_, ec);
            tmp_.clear();
        }
    }

private:
    const fs::path& root_;
    const ProviderDownloadOptions& options_;
    std::string provider_kind_;
    const ProviderDownloadProgress& progress_;
    const std::function<bool()>& stop_;
    fs::path canonical_;
    fs::path target_;
    fs::path tmp_;
    std::string target_text_;
    int fd_ = -1;
    Sha256 hasher_;
    std::uint64_t count_ = 0;
};

} // namespace

ProviderMultipartRunOptions ProviderDownloadOptions::probe_options() const {
    return ProviderMultipartRunOptions{.provider = provider,
                                       .bucket = bucket,
                                       .object_key = object_key,
                                       .access_key_env = access_key_env,
                                       .secret_key_env = secret_key_env,
                                       .endpoint = endpoint,
                                       .region = region,
                                       .session_token_env = session_token_env,
                                       .force_path_style = force_path_style,
                                       .run_label = "provider-download-probe",
                                       .part_offset = 0,
                                       .part_count = 1};
}

ProviderResult<ProviderDownloadRestore>
download_provider_object_with_progress(const fs::path& root,
                                       ProviderDownloadOptions options,
                                       const ProviderDownloadProgress& progress,
                                       const std::function<bool()>& stop) {
    if (options.expected_sha256 && !objects::is_sha256_text(*options.expected_sha256))
        return provider_fail(provider_error(std::string(k_digest_message)));
    ZORVEL_PROVIDER_TRY(preflight_provider_download_target(root, options.target_path));
    const ProviderMultipartRunOptions probe = options.probe_options();
    ZORVEL_PROVIDER_TRY_ASSIGN(const ProviderClientConfig config, provider_client_config(probe));
    ZORVEL_PROVIDER_TRY(ensure_provider_ready(config.doctor));
    ZORVEL_PROVIDER_TRY_ASSIGN(const S3Client client,
                               s3_client_for_options(probe, config, options.limits));

    RestoreSink sink(root, options, config.doctor.provider_kind, progress, stop);
    auto fetched =
        client.get_object(options.bucket, options.object_key, sink, options.expected_size);
    if (!fetched) {
        sink.discard();
        GetObjectError failure = std::move(fetched).error();
        if (failure.stage == GetObjectStage::request)
            return provider_fail(provider_error(
                redact_message("provider GetObject failed: " + failure.error.display_chain(),
                               config.credential_values)));
        failure.error.message = redact_message(failure.error.message, config.credential_values);
        for (auto& cause : failure.error.causes)
            cause = redact_message(cause, config.credential_values);
        return provider_fail(std::move(failure.error));
    }
    return sink.finish();
}

ProviderDownloadDryRunReport provider_download_dry_run(const ProviderDownloadOptions& options) {
    ProviderDownloadDryRunReport report;
    report.doctor = doctor_for_options(options.probe_options());
    report.provider = options.provider;
    report.provider_kind = report.doctor.provider_kind;
    report.bucket = options.bucket;
    report.object_key = options.object_key;
    report.target_path = options.target_path;
    report.endpoint = object_providers::shown_endpoint(options.endpoint);
    report.region = options.region;
    report.force_path_style = options.force_path_style;
    const auto key = object_providers::validate_provider_object_key(options.object_key);
    report.object_key_valid = key.has_value();
    if (!key)
        report.object_key_issue = key.error().text();
    report.expected_sha256_valid =
        !options.expected_sha256 || objects::is_sha256_text(*options.expected_sha256);
    if (!report.expected_sha256_valid)
        report.expected_sha256_issue = std::string(k_digest_message);
    report.ready = report.doctor.ready && report.object_key_valid && report.expected_sha256_valid;
    // What the settings allow, the real run's own checks may still refuse.
    if (report.ready) {
        if (auto checked = provider_request_check(options.probe_options(), options.limits);
            !checked) {
            report.request_issue = checked.error().message;
            report.ready = false;
        }
    }
    report.issue_count = report.doctor.issue_count + (report.object_key_valid ? 0 : 1)
                         + (report.expected_sha256_valid ? 0 : 1) + (report.request_issue ? 1 : 0);
    report.warning_count = report.doctor.warning_count;
    return report;
}

namespace {

constexpr auto k_provider_download_restore_fields =
    std::tuple{fields::field("provider", &ProviderDownloadRestore::provider),
               fields::field("provider_kind", &ProviderDownloadRestore::provider_kind),
               fields::field("bucket", &ProviderDownloadRestore::bucket),
               fields::field("object_key", &ProviderDownloadRestore::object_key),
               fields::field("object_path", &ProviderDownloadRestore::object_path),
               fields::field("target_path", &ProviderDownloadRestore::target_path),
               fields::field("sha256", &ProviderDownloadRestore::sha256),
               fields::field("size", &ProviderDownloadRestore::size),
               fields::field("overwrote_existing", &ProviderDownloadRestore::overwrote_existing),
               fields::disclosure_flags<ProviderDownloadRestore>()};

constexpr auto k_provider_download_dry_run_report_fields = std::tuple{
    fields::field("dry_run", &ProviderDownloadDryRunReport::dry_run),
    fields::field("provider", &ProviderDownloadDryRunReport::provider),
    fields::field("provider_kind", &ProviderDownloadDryRunReport::provider_kind),
    fields::field("bucket", &ProviderDownloadDryRunReport::bucket),
    fields::field("object_key", &ProviderDownloadDryRunReport::object_key),
    fields::field("target_path", &ProviderDownloadDryRunReport::target_path),
    fields::field("endpoint", &ProviderDownloadDryRunReport::endpoint),
    fields::field("region", &ProviderDownloadDryRunReport::region),
    fields::field("force_path_style", &ProviderDownloadDryRunReport::force_path_style),
    fields::field("ready", &ProviderDownloadDryRunReport::ready),
    fields::field("object_key_valid", &ProviderDownloadDryRunReport::object_key_valid),
    fields::field("object_key_issue", &ProviderDownloadDryRunReport::object_key_issue),
    fields::field("expected_sha256_valid", &ProviderDownloadDryRunReport::expected_sha256_valid),
    fields::field("expected_sha256_issue", &ProviderDownloadDryRunReport::expected_sha256_issue),
    fields::field("request_issue", &ProviderDownloadDryRunReport::request_issue),
    fields::field("issue_count", &ProviderDownloadDryRunReport::issue_count),
    fields::field("warning_count", &ProviderDownloadDryRunReport::warning_count),
    fields::field("doctor", &ProviderDownloadDryRunReport::doctor),
    fields::disclosure_flags<ProviderDownloadDryRunReport>()};

} // namespace

json::OrderedJson to_json(const ProviderDownloadRestore& restore) {
    return fields::write(restore, k_provider_download_restore_fields);
}

json::OrderedJson to_json(const ProviderDownloadDryRunReport& report) {
    return fields::write(report, k_provider_download_dry_run_report_fields);
}

} // namespace zorvel::provider
