#include <zorvel/support/json.hpp>

#include <zorvel/support/secret_text.hpp>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zorvel::json {
namespace {

// Thrown from the parser callback to stop at the first strictness violation; caught
// below and never seen outside this file.
struct StrictViolation {
    std::string message;
};

std::string strip_exception_prefix(const char* what) {
    std::string text = what;
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
}

template <class J>
Result<J> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> object_keys;
    auto callback = [&object_keys](int depth, nlohmann::json::parse_event_t event, J& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            // `depth` counts the enclosing containers, so this one sits at depth + 1.
            if (depth + 1 > k_max_depth)
                throw StrictViolation{"nesting deeper than " + std::to_string(k_max_depth)
                                      + " levels"};
            if (event == Event::object_start)
                object_keys.emplace_back();
            break;
        case Event::object_end:
            if (!object_keys.empty())
                object_keys.pop_back();
            break;
        case Event::key:
            if (!object_keys.empty() && parsed.is_string()) {
                const auto& key = parsed.template get_ref<const std::string&>();
                if (!object_keys.back().insert(key).second)
                    // The key is outside text: quote it through the one screen.
                    throw StrictViolation{"duplicate field `" + secrets::shown_text(key) + "`"};
            }
            break;
        default:
            break;
        }
        return true;
    };
    try {
        return J::parse(text.begin(),
                        text.end(),
                        callback,
                        /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
    } catch (const StrictViolation& violation) {
        return fail(ZorvelError::json(violation.message));
    } catch (const nlohmann::json::exception& e) {
        return fail(ZorvelError::json(strip_exception_prefix(e.what())));
    } catch (const std::exception& e) {
        return fail(ZorvelError::json(e.what()));
    }
}

template <class J>
std::string dump_with(const J& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only allocation failure is left once invalid UTF-8 is replaced.
        return {};
    }
}

} // namespace

Result<Json> parse(std::string_view text) {
    return parse_strict<Json>(text);
}

Result<OrderedJson> parse_ordered(std::string_view text) {
    return parse_strict<OrderedJson>(text);
}

std::string dump_compact(const Json& value) {
    return dump_with(value, -1);
}

std::string dump_pretty(const Json& value) {
    return dump_with(value, 2);
}

std::string dump_compact(const OrderedJson& value) {
    return dump_with(value, -1);
}

std::string dump_pretty(const OrderedJson& value) {
    return dump_with(value, 2);
}

Json to_sorted(const OrderedJson& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        Json out = Json::object();
        for (const auto& [key, item] : value.items())
            out[key] = to_sorted(item);
        return out;
    }
    case nlohmann::json::value_t::array: {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(to_sorted(item));
        return out;
    }
    case nlohmann::json::value_t::string:
        return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float:
        return value.get<double>();
    case nlohmann::json::value_t::binary:
        return Json::binary(value.get_binary());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return nullptr;
    }
    return nullptr;
}

Result<const Json*> required_field(const Json& object, std::string_view key) {
    if (!object.is_object())
        return fail(ZorvelError::json(std::string("invalid type: ") + object.type_name()
                                      + ", expected an object"));
    const auto it = object.find(key);
    if (it == object.end())
        return fail(ZorvelError::json("missing field `" + std::string(key) + "`"));
    return &*it;
}

} // namespace zorvel::json
