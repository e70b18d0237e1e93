/*
 * Carries a daemon request out and reads JSON objects back into typed values. Calls are prepared
 * and then sent through the daemon transport, while ReplyObject wraps a JSON value already checked
 * to be an object and gives typed access by key. Page input takes the same route:
 * read_input_object turns it into an object, and the read_input_member overloads pull members out
 * by the type of their target. copy_fields drives the same getters from a table of specs to build
 * an ordered JSON object. The first failure ends a read and is returned to the caller.
 */
#include <limits>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/daemon_jobs/reply_reader.hpp>
#include <larkspan/desktop/support/record_reader.hpp>
#include <larkspan/desktop/support/text_format.hpp>

namespace larkspan::desktop::daemon_jobs {

using zorvel::ZorvelError;
using zorvel::json::Json;

// Only the operation label is taken from the request here; the method, request label and limit are
// used at sending, so both steps should be given the same request.
zorvel::Result<DaemonCall> prepare_daemon_call(const std::filesystem::path& root,
                                               const daemon_api::DaemonRequest& request,
                                               std::string_view path) {
    return daemon_transport::prepare_daemon_request(
        root, std::string(path), request.operation_label);
}

zorvel::Result<Json> send_daemon_call(const DaemonCall& call,
                                      const daemon_api::DaemonRequest& request) {
    return daemon_transport::desktop_daemon_json(
        call, request.method, request.request_label, request.limit);
}

ZorvelError reply_decode_error(std::string_view request_label) {
    return daemon_transport::desktop_reply_invalid(request_label);
}

// The getters call find on the value without checking its kind again, so this check has to come
// before any of them.
zorvel::Result<ReplyObject> ReplyObject::open(const Json& value) {
    if (!value.is_object())
        return zorvel::fail(ZorvelError::json(invalid_type_text(value, "a JSON object")));
    return ReplyObject(value);
}

// The caller's `max` bounds the value, which lets a narrower field be refused here and not cut
// short by a later cast.
zorvel::Result<std::uint64_t> ReplyObject::u64(std::string_view key, std::uint64_t max) const {
    ZORVEL_TRY_ASSIGN(const Json* value, detail::required(*value_, key));
    return detail::read_unsigned(*value, max, "an unsigned integer");
}

zorvel::Result<std::int64_t> ReplyObject::i64(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, detail::required(*value_, key));
    return detail::read_signed(*value);
}

zorvel::Result<bool> ReplyObject::boolean(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, detail::required(*value_, key));
    return detail::read_bool(*value);
}

zorvel::Result<std::string> ReplyObject::text(std::string_view key) const {
    ZORVEL_TRY_ASSIGN(const Json* value, detail::required(*value_, key));
    return detail::read_string(*value);
}

zorvel::Result<std::optional<std::uint64_t>> ReplyObject::opt_u64(std::string_view key) const {
    const Json* value = detail::optional(*value_, key);
    // No value is a success with an empty optional; a value that is there but does not read as a
    // u64 is still an error.
    if (value == nullptr)
        return std::optional<std::uint64_t>();
    ZORVEL_TRY_ASSIGN(
        const std::uint64_t n,
        detail::read_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64"));
    return std::optional<std::uint64_t>(n);
}

zorvel::Result<std::optional<std::int64_t>> ReplyObject::opt_i64(std::string_view key) const {
    const Json* value = detail::optional(*value_, key);
    if (value == nullptr)
        return std::optional<std::int64_t>();
    ZORVEL_TRY_ASSIGN(const std::int64_t n, detail::read_signed(*value));
    return std::optional<std::int64_t>(n);
}

zorvel::Result<std::optional<bool>> ReplyObject::opt_bool(std::string_view key) const {
    const Json* value = detail::optional(*value_, key);
    if (value == nullptr)
        return std::optional<bool>();
    ZORVEL_TRY_ASSIGN(const bool flag, detail::read_bool(*value));
    return std::optional<bool>(flag);
}

zorvel::Result<std::optional<std::string>> ReplyObject::opt_text(std::string_view key) const {
    return detail::optional_string(*value_, key);
}

// The fallback stands in only for a missing key. A key that is present goes to the type read even
// when it holds null, so the fallback never hides a value of the wrong type.
zorvel::Result<bool> ReplyObject::bool_or(std::string_view key, bool fallback) const {
    const auto it = value_->find(key);
    if (it == value_->end())
        return fallback;
    return detail::read_bool(*it);
}

zorvel::Result<std::uint64_t> ReplyObject::u64_or(std::string_view key,
                                                  std::uint64_t fallback) const {
    const auto it = value_->find(key);
    if (it == value_->end())
        return fallback;
    return detail::read_unsigned(*it, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// A missing key gives a null pointer inside a successful result, so callers must test the pointer
// as well as the result. A present value that is not an array, null included, is an error. The
// pointer refers into the wrapped JSON and is good only while that JSON stands unchanged.
zorvel::Result<const Json*> ReplyObject::array_or_empty(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end())
        return static_cast<const Json*>(nullptr);
    if (!it->is_array())
        return zorvel::fail(ZorvelError::json(invalid_type_text(*it, "a sequence")));
    return &*it;
}

const Json* ReplyObject::any(std::string_view key) const {
    return detail::optional(*value_, key);
}

// Input may come as an object, returned as it is, or as an array whose values follow the order of
// `fields`. With fields "root" and "limit", the array ["a", 7] becomes {"root": "a", "limit": 7}.
zorvel::Result<Json> read_input_object(const Json& value,
                                       std::string_view name,
                                       std::span<const std::string_view> fields) {
    // Must run before the loop below, which indexes `fields` by array position and has no bound of
    // its own: an array longer than `fields` would read past its end.
    ZORVEL_TRY(detail::InputRecord::open(value, name, fields, fields.size()));
    if (!value.is_array())
        return value;
    Json object = Json::object();
    for (std::size_t i = 0; i < value.size(); ++i)
        object[std::string(fields[i])] = value[i];
    return object;
}

zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::string& out) {
    ZORVEL_TRY_ASSIGN(out, input.text(key));
    return {};
}

zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::optional<std::string>& out) {
    ZORVEL_TRY_ASSIGN(out, input.opt_text(key));
    return {};
}

zorvel::Result<void> read_input_member(const ReplyObject& input,
                                       std::string_view key,
                                       std::optional<std::uint64_t>& out) {
    ZORVEL_TRY_ASSIGN(out, input.opt_u64(key));
    return {};
}

zorvel::Result<void> read_input_member(const ReplyObject& input,
                                       std::string_view key,
                                       std::optional<std::uint32_t>& out) {
    ZORVEL_TRY_ASSIGN(const auto number, input.opt_u64(key));
    // Checked before the cast, which would wrap: 4294967295 passes, while 4294967296 would turn
    // into 0. On this error `out` keeps its old value.
    if (number && *number > std::numeric_limits<std::uint32_t>::max())
        return zorvel::fail(
            ZorvelError::json("invalid value for `" + std::string(key) + "`, expected u32"));
    out = number ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*number)) : std::nullopt;
    return {};
}

zorvel::Result<void> read_input_member(const ReplyObject& input,
                                       std::string_view key,
                                       std::optional<std::int64_t>& out) {
    ZORVEL_TRY_ASSIGN(out, input.opt_i64(key));
    return {};
}

zorvel::Result<void>
read_input_member(const ReplyObject& input, std::string_view key, std::optional<bool>& out) {
    ZORVEL_TRY_ASSIGN(out, input.opt_bool(key));
    return {};
}

zorvel::Result<void> read_input_member(const ReplyObject& input, std::string_view key, bool& out) {
    ZORVEL_TRY_ASSIGN(const auto flag, input.opt_bool(key));
    // An absent flag writes false, so a default of true set by the caller beforehand does not
    // survive.
    out = flag.value_or(false);
    return {};
}

// Members are written in the order of `specs`, and keys of `object` that no spec names are left
// out. A failure midway leaves the earlier members in `out`, so callers should drop it on error.
zorvel::Result<void> copy_fields(const ReplyObject& object,
                                 std::span<const FieldSpec> specs,
                                 zorvel::json::OrderedJson& out) {
    using zorvel::json::optional_json;
    for (const FieldSpec& spec : specs) {
        const std::string key(spec.key);
        switch (spec.kind) {
        case FieldKind::Text: {
            ZORVEL_TRY_ASSIGN(std::string text, object.text(spec.key));
            out[key] = std::move(text);
            break;
        }
        case FieldKind::OptText: {
            ZORVEL_TRY_ASSIGN(auto text, object.opt_text(spec.key));
            // The key is written even when there is no value, so the output's set of keys does not
            // depend on which optional fields came.
            out[key] = optional_json(text);
            break;
        }
        case FieldKind::U64: {
            ZORVEL_TRY_ASSIGN(const std::uint64_t n, object.u64(spec.key));
            out[key] = n;
            break;
        }
        case FieldKind::OptU64: {
            ZORVEL_TRY_ASSIGN(auto n, object.opt_u64(spec.key));
            out[key] = optional_json(n);
            break;
        }
        case FieldKind::OptI64: {
            ZORVEL_TRY_ASSIGN(auto n, object.opt_i64(spec.key));
            out[key] = optional_json(n);
            break;
        }
        case FieldKind::OptBool: {
            ZORVEL_TRY_ASSIGN(auto flag, object.opt_bool(spec.key));
            out[key] = optional_json(flag);
            break;
        }
        case FieldKind::BoolOr: {
            // A missing key becomes false here, and 0 in the U64Or case, so the output does not
            // tell it apart from a real false or 0.
            ZORVEL_TRY_ASSIGN(const bool flag, object.bool_or(spec.key, false));
            out[key] = flag;
            break;
        }
        case FieldKind::U64Or: {
            ZORVEL_TRY_ASSIGN(const std::uint64_t n, object.u64_or(spec.key, 0));
            out[key] = n;
            break;
        }
        }
    }
    return {};
}

} // namespace larkspan::desktop::daemon_jobs
