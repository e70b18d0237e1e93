/*
 * Checks the settings of an S3-compatible object store without contacting it, and turns what it
 * finds into a report that can be written as JSON. Problems are collected in one list instead of
 * stopping at the first, so a single run shows them together; errors make the report not ready,
 * warnings do not. Each issue carries a code, and that code later selects the suggested next
 * action. Credential variables are only tested for presence, and their values do not enter the
 * report. The bucket, host and object key rules are separate functions that other code can call,
 * and the credential checks use the host reader here while this code uses their loopback test.
 */
#include <zorvel/git/repo_info.hpp>
#include <zorvel/object_providers/credentials.hpp>
#include <zorvel/object_providers/doctor.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/net.hpp>
#include <zorvel/support/text.hpp>

#include <cstdlib>

namespace zorvel::object_providers {

namespace {

// A variable that is set but empty counts as present, since only the null result of getenv is
// tested.
bool env_present(const std::string& name) {
    return std::getenv(name.c_str()) != nullptr;
}

// Appends to `issues` and returns nothing. It stops early only where later tests would have
// nothing to work on: no text, no known scheme or no host.
void check_endpoint(const std::string& endpoint, std::vector<ObjectProviderIssue>& issues) {
    const std::string_view trimmed = text::trim(endpoint);
    if (trimmed.empty()) {
        issues.push_back(error("missing_endpoint", "endpoint must not be empty"));
        return;
    }
    if (text::contains_white_space(trimmed))
        issues.push_back(error("invalid_endpoint", "endpoint must not contain whitespace"));
    const bool https = trimmed.starts_with("https://");
    const bool http = trimmed.starts_with("http://");
    if (!https && !http) {
        issues.push_back(error("invalid_endpoint", "endpoint must start with http:// or https://"));
        return;
    }
    const auto host = endpoint_host(trimmed);
    if (!host) {
        issues.push_back(error("invalid_endpoint", "endpoint must name a host"));
        return;
    }
    // Credentials are sent only over https or to loopback. The host itself decides, never a
    // substring of the text: `localhost.evil.example` is not local.
    if (http && !endpoint_reaches_loopback(trimmed))
        issues.push_back(
            error("insecure_endpoint", "endpoint " + std::string(k_credential_endpoint_rule)));
}

// The empty text is not a number, which is what makes an empty group such as the one in `1..2.3`
// fail in looks_like_ipv4.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Four dot-separated decimal numbers, as a resolver would read them as an address.
bool looks_like_ipv4(std::string_view text) {
    int groups = 0;
    for (std::size_t start = 0;;) {
        const auto dot = text.find('.', start);
        // With no further dot, npos is passed as the count, which takes the rest of the text as
        // the last group.
        const auto group = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!all_digits(group))
            return false;
        ++groups;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return groups == 4;
}

} // namespace

// Takes the name exactly as given, without trimming or lowering it, so ` logs ` and `Logs` are
// both refused.
Result<void> validate_s3_bucket_name(std::string_view bucket) {
    // Each refusal gives the whole rule instead of the part that was broken, and the doctor shows
    // the same text.
    const auto refuse = [] {
        return fail(ZorvelError::invalid_command(std::string(k_bucket_name_rule)));
    };
    // This also guarantees that front() and back() below have a character to read.
    if (bucket.size() < 3 || bucket.size() > 63)
        return refuse();
    const auto letter_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    for (const char c : bucket)
        if (!letter_or_digit(c) && c != '.' && c != '-')
            return refuse();
    if (!letter_or_digit(bucket.front()) || !letter_or_digit(bucket.back())
        || bucket.find("..") != std::string_view::npos || looks_like_ipv4(bucket))
        return refuse();
    return {};
}

std::optional<std::string> endpoint_host(std::string_view endpoint) {
    const auto scheme_end = endpoint.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = endpoint.substr(scheme_end + 3);
    // The authority is cut off before '@' is looked for; otherwise an '@' in a path or query would
    // be taken as the end of the user part.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' is used, so a user part that itself contains one is dropped whole.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    // A bracketed IPv6 address holds colons of its own, so it must be read up to ']' and not to
    // the first ':'. `[::1]:9000` gives `::1`, without the brackets.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty())
        return std::nullopt;
    return text::ascii_lower(host);
}

// The report takes its endpoint from here, so it carries the redacted text and not the raw
// setting. An absent endpoint stays absent.
std::optional<std::string> shown_endpoint(const std::optional<std::string>& endpoint) {
    if (!endpoint)
        return std::nullopt;
    return git::redact_remote_userinfo(*endpoint);
}

// Parsing does not fail: a misspelt or empty provider becomes custom, and the doctor then asks for
// an endpoint. ` AWS ` is trimmed and lowered, and gives s3.
ProviderKind parse_provider_kind(std::string_view input) {
    const std::string lowered = text::ascii_lower(text::trim(input));
    if (lowered == "s3" || lowered == "aws" || lowered == "aws-s3")
        return ProviderKind::s3;
    if (lowered == "r2" || lowered == "cloudflare-r2")
        return ProviderKind::r2;
    if (lowered == "minio" || lowered == "minio-s3")
        return ProviderKind::minio;
    return ProviderKind::custom;
}

// Each name returned here is also accepted by parse_provider_kind and leads back to the same kind,
// so the two must change together.
std::string_view provider_kind_name(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::s3:
        return "s3";
    case ProviderKind::r2:
        return "r2";
    case ProviderKind::minio:
        return "minio";
    case ProviderKind::custom:
        return "custom";
    }
    return "custom";
}

// The severity is compared as text in object_provider_doctor, where exactly "error" makes a report
// not ready.
ObjectProviderIssue error(std::string code, std::string message) {
    return {"error", std::move(code), std::move(message)};
}

// Is counted in the report but leaves it ready, so it suits settings that may be intended.
ObjectProviderIssue warning(std::string code, std::string message) {
    return {"warning", std::move(code), std::move(message)};
}

// Runs bucket, variable names, endpoint and credentials in that order, and the issues and next
// actions keep it. Bad settings show up as issues, not as a failed call.
ObjectProviderDoctorReport object_provider_doctor(const ObjectProviderSettings& settings) {
    const ProviderKind kind = parse_provider_kind(settings.provider);
    std::vector<ObjectProviderIssue> issues;

    // The bucket is judged as the request will use it: white space around it is refused
    // here too, not trimmed away.
    const std::string_view bucket = settings.bucket;
    // Trimming serves only to tell a blank bucket from a filled one. The tests below use the
    // untrimmed text.
    if (text::trim(bucket).empty()) {
        issues.push_back(error("missing_bucket", "bucket is required"));
    } else {
        // `.` and `..` hold no slash but are still path names, so they are compared separately.
        const bool path_like = bucket.find_first_of("/\\") != std::string_view::npos
                               || bucket == "." || bucket == "..";
        if (path_like)
            issues.push_back(
                error("unsafe_bucket", "bucket must be a provider bucket name, not a path"));
        const bool spaced = text::contains_white_space(bucket);
        if (spaced)
            issues.push_back(error("unsafe_bucket", "bucket must not contain whitespace"));
        // The general rule is consulted only when neither specific test fired, so `a/b` is
        // reported once, as a path, and not a second time as a bad name.
        if (!path_like && !spaced && !validate_s3_bucket_name(bucket))
            issues.push_back(error("unsafe_bucket", std::string(k_bucket_name_rule)));
    }

    // The label goes into both code and message, as in `invalid_access_key_env`. Such codes have
    // no action of their own and get the general one.
    const auto check_name = [&issues](const std::string& label, const std::string& name) {
        if (!text::is_env_name(name))
            issues.push_back(
                error("invalid_" + label, label + " must be a valid environment variable name"));
    };
    check_name("access_key_env", settings.access_key_env);
    check_name("secret_key_env", settings.secret_key_env);
    if (settings.session_token_env)
        check_name("session_token_env", *settings.session_token_env);

    // What is required depends on the kind: s3 needs a region and may omit the endpoint, while the
    // other three need an endpoint. A given endpoint goes through check_endpoint whatever the
    // kind.
    switch (kind) {
    case ProviderKind::s3:
        if (!settings.region || text::is_blank(*settings.region))
            issues.push_back(error("missing_region", "AWS S3 requires a region"));
        if (settings.endpoint)
            check_endpoint(*settings.endpoint, issues);
        if (settings.force_path_style)
            issues.push_back(
                warning("s3_path_style",
                        "AWS S3 usually uses virtual-hosted style; keep force_path_style "
                        "only for compatible endpoints"));
        break;
    case ProviderKind::r2:
        if (!settings.endpoint) {
            issues.push_back(error("missing_endpoint", "Cloudflare R2 requires an endpoint"));
        } else {
            check_endpoint(*settings.endpoint, issues);
            // Looks at the host alone, so the suffix appearing in a path does not count. An
            // endpoint without a readable host gets this warning as well as the errors from
            // check_endpoint.
            const auto host = endpoint_host(text::trim(*settings.endpoint));
            if (!host || !host->ends_with(k_r2_account_host_suffix))
                issues.push_back(
                    warning("r2_endpoint_shape",
                            "Cloudflare documents the account endpoint as https://<ACCOUNT_ID>"
                                + std::string(k_r2_account_host_suffix)));
        }
        break;
    case ProviderKind::minio:
        if (!settings.endpoint) {
            issues.push_back(error("missing_endpoint", "MinIO requires an endpoint"));
        } else {
            check_endpoint(*settings.endpoint, issues);
            if (!settings.force_path_style)
                issues.push_back(
                    warning("minio_path_style",
                            "MinIO/S3-compatible endpoints commonly need force_path_style"));
        }
        break;
    case ProviderKind::custom:
        if (!settings.endpoint)
            issues.push_back(
                error("missing_endpoint", "custom S3-compatible providers require an endpoint"));
        else
            check_endpoint(*settings.endpoint, issues);
        break;
    }

    // session_token_present has three states: empty when no variable is configured, false when one
    // is named but not set, and true when it is set.
    ObjectProviderCredentialEnvReport credentials{
        .access_key_env = settings.access_key_env,
        .access_key_present = env_present(settings.access_key_env),
        .secret_key_env = settings.secret_key_env,
        .secret_key_present = env_present(settings.secret_key_env),
        .session_token_env = settings.session_token_env,
        .session_token_present = settings.session_token_env
                                     ? std::optional<bool>(env_present(*settings.session_token_env))
                                     : std::nullopt};
    // Only the two keys are required. A configured session token variable that is not set shows in
    // the report but raises no issue.
    if (!credentials.access_key_present)
        issues.push_back(error("missing_access_key_env",
                               "credential env `" + settings.access_key_env + "` is not set"));
    if (!credentials.secret_key_present)
        issues.push_back(error("missing_secret_key_env",
                               "credential env `" + settings.secret_key_env + "` is not set"));

    // The move empties `credentials`, so the presence tests above must come first. The totals,
    // issues and actions are filled in below.
    ObjectProviderDoctorReport report{.provider = settings.provider,
                                      .provider_kind = std::string(provider_kind_name(kind)),
                                      .bucket = settings.bucket,
                                      .endpoint = shown_endpoint(settings.endpoint),
                                      .region = settings.region,
                                      .force_path_style = settings.force_path_style,
                                      .credential_env = std::move(credentials)};
    // With two errors and one warning, issue_count is 3, warning_count goes up by 1 and ready is
    // false. With warnings alone the report stays ready.
    bool ready = true;
    for (const auto& issue : issues) {
        if (issue.severity == "error")
            ready = false;
        else
            ++report.warning_count;
    }
    report.ready = ready;
    // The size and the next actions must be taken before `issues` is moved into the report, since
    // the local list can no longer be relied on afterwards.
    report.issue_count = issues.size();
    report.next_actions = next_actions_for_issues(issues);
    report.issues = std::move(issues);
    return report;
}

// Gives one action per issue in the same order, so the two lists match by index. Equal actions are
// not merged: two missing credential variables give the same sentence twice.
std::vector<std::string> next_actions_for_issues(const std::vector<ObjectProviderIssue>& issues) {
    std::vector<std::string> out;
    out.reserve(issues.size());
    for (const auto& issue : issues) {
        // Codes are matched as literal text. Renaming one where it is raised, without changing it
        // here, silently leads to the general advice at the end.
        const std::string& code = issue.code;
        if (code == "missing_region")
            out.emplace_back("set --region to the provider region expected by the SDK");
        else if (code == "missing_endpoint" || code == "invalid_endpoint")
            out.emplace_back("set --endpoint to the S3-compatible API endpoint");
        else if (code == "minio_path_style")
            out.emplace_back(
                "pass --force-path-style for MinIO/S3-compatible endpoints when required");
        else if (code == "r2_endpoint_shape")
            out.emplace_back("use the Cloudflare R2 account endpoint unless a compatible custom "
                             "endpoint is intentional");
        else if (code == "missing_access_key_env" || code == "missing_secret_key_env")
            out.emplace_back(
                "set the named credential environment variable before running object workers");
        else
            out.emplace_back("fix the reported provider configuration issue");
    }
    return out;
}

// Only judges the key. Trimming and slash changes are made on a local copy, and the caller's text
// stays as it was.
Result<void> validate_provider_object_key(std::string_view key) {
    std::string normalized(text::trim(key));
    // Treating '\' as a separator lets the segment test catch `a\..\b`, which would otherwise look
    // like one harmless segment.
    for (char& c : normalized)
        if (c == '\\')
            c = '/';
    const auto refuse = [] {
        return fail(ZorvelError::invalid_command(
            "object key must be a relative key without parent traversal or control characters"));
    };
    // The limit is 2048 bytes after trimming. The empty test comes before front(), which must not
    // be called on an empty string.
    if (normalized.empty() || normalized.size() > 2048 || normalized.front() == '/'
        || text::has_control_character(normalized))
        return refuse();
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = normalized.find('/', start);
        const std::string_view segment =
            std::string_view(normalized)
                .substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Only a segment that is exactly `..` is refused, so `v1..2/file` passes. Unlike project
        // paths, empty and `.` segments are accepted, as in `a//b`.
        if (segment == "..")
            return refuse();
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return {};
}

namespace {

// Pairs each output name with the member it is read from. A member added to the struct is not
// handed to the writer until it is listed here.
constexpr auto k_object_provider_issue_fields =
    std::tuple{fields::field("severity", &ObjectProviderIssue::severity),
               fields::field("code", &ObjectProviderIssue::code),
               fields::field("message", &ObjectProviderIssue::message)};

// Holds variable names and presence flags. object_provider_doctor does not set
// secret_values_returned, so that field keeps the value its type gives it.
constexpr auto k_object_provider_credential_env_report_fields = std::tuple{
    fields::field("access_key_env", &ObjectProviderCredentialEnvReport::access_key_env),
    fields::field("access_key_present", &ObjectProviderCredentialEnvReport::access_key_present),
    fields::field("secret_key_env", &ObjectProviderCredentialEnvReport::secret_key_env),
    fields::field("secret_key_present", &ObjectProviderCredentialEnvReport::secret_key_present),
    fields::field("session_token_env", &ObjectProviderCredentialEnvReport::session_token_env),
    fields::field("session_token_present",
                  &ObjectProviderCredentialEnvReport::session_token_present),
    fields::field("secret_values_returned",
                  &ObjectProviderCredentialEnvReport::secret_values_returned)};

// The provider is listed twice on purpose: `provider` is the setting as typed and `provider_kind`
// is what it was read as, so `aws` appears next to `s3`.
constexpr auto k_object_provider_doctor_report_fields =
    std::tuple{fields::field("provider", &ObjectProviderDoctorReport::provider),
               fields::field("provider_kind", &ObjectProviderDoctorReport::provider_kind),
               fields::field("bucket", &ObjectProviderDoctorReport::bucket),
               fields::field("endpoint", &ObjectProviderDoctorReport::endpoint),
               fields::field("region", &ObjectProviderDoctorReport::region),
               fields::field("force_path_style", &ObjectProviderDoctorReport::force_path_style),
               fields::field("credential_env", &ObjectProviderDoctorReport::credential_env),
               fields::field("ready", &ObjectProviderDoctorReport::ready),
               fields::field("issue_count", &ObjectProviderDoctorReport::issue_count),
               fields::field("warning_count", &ObjectProviderDoctorReport::warning_count),
               fields::field("issues", &ObjectProviderDoctorReport::issues),
               fields::field("next_actions", &ObjectProviderDoctorReport::next_actions),
               fields::disclosure_flags<ObjectProviderDoctorReport>()};

} // namespace

json::OrderedJson to_json(const ObjectProviderIssue& issue) {
    return fields::write(issue, k_object_provider_issue_fields);
}

json::OrderedJson to_json(const ObjectProviderCredentialEnvReport& report) {
    return fields::write(report, k_object_provider_credential_env_report_fields);
}

// Writes the report as it stands and computes nothing, so the counts and next actions must already
// be filled in.
json::OrderedJson to_json(const ObjectProviderDoctorReport& report) {
    return fields::write(report, k_object_provider_doctor_report_fields);
}

} // namespace zorvel::object_providers
