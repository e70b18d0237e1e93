#include <zorvel/support/json.hpp>
#include <zorvel/support/secret_text.hpp>

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zorvel::json {
namespace {

std::string strip_exception_prefix(const char* what) {
    std::string text = what;
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string::npos)
            text.erase(0, end + 2);
    }
    return text;
}

// The refusal the strict rules keep (the first one wins) and their nesting bound, shared by
// the builder and the checker below.
class StrictRules {
public:
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        return refuse(strip_exception_prefix(e.what()));
    }

    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

    [[nodiscard]] RefusalCode code() const { return code_; }

protected:
    // Whether one more open container stays within the bound, `open` of them open now.
    bool may_open(std::size_t open) {
        if (open + 1 > static_cast<std::size_t>(k_max_depth))
            return refuse("nesting deeper than " + std::to_string(k_max_depth) + " levels");
        return true;
    }

    bool refuse(std::string message, RefusalCode code = RefusalCode::none) {
        if (!failure_) {
            failure_ = std::move(message);
            code_ = code;
        }
        return false;
    }

    bool refuse_duplicate(const std::string& key) {
        // The key is outside text: quote it through the one screen.
        return refuse("duplicate field `" + secrets::shown_text(key) + "`",
                      RefusalCode::duplicate_key);
    }

private:
    std::optional<std::string> failure_;
    RefusalCode code_ = RefusalCode::none;
};

// Builds the value event by event, checking nesting and repeated keys on the way. The
// library's own callback parser rescans the enclosing container at the end of every
// object, which made a reply of many small objects quadratic; this keeps each event O(1)
// (a key costs one lookup in its object).
template <class J>
class StrictBuilder : public StrictRules {
public:
    using Int = typename J::number_integer_t;
    using Unsigned = typename J::number_unsigned_t;
    using Float = typename J::number_float_t;
    using String = typename J::string_t;
    using Binary = typename J::binary_t;

    explicit StrictBuilder(J& root)
        : root_(root) {}

    bool null() { return put(nullptr); }

    bool boolean(bool value) { return put(value); }

    bool number_integer(Int value) { return put(value); }

    bool number_unsigned(Unsigned value) { return put(value); }

    bool number_float(Float value, const String&) { return put(value); }

    bool string(String& value) { return put(std::move(value)); }

    bool binary(Binary& value) { return put(J::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(J::object()); }

    bool start_array(std::size_t) { return open(J::array()); }

    bool end_object() { return close(); }

    bool end_array() { return close(); }

    bool key(String& key) {
        J& object = *stack_.back();
        if (object.contains(key))
            return refuse_duplicate(key);
        member_ = &object[key];
        return true;
    }

private:
    template <class V>
    J* place(V&& value) {
        if (stack_.empty()) {
            root_ = J(std::forward<V>(value));
            return &root_;
        }
        J& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(J(std::forward<V>(value)));
            return &parent.back();
        }
        *member_ = J(std::forward<V>(value));
        return member_;
    }

    template <class V>
    bool put(V&& value) {
        place(std::forward<V>(value));
        return true;
    }

    bool open(J container) {
        // The new container sits one level below those still open.
        if (!may_open(stack_.size()))
            return false;
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    J& root_;
    std::vector<J*> stack_;
    J* member_ = nullptr;
};

// Runs `handler` over `text` as strict JSON; its refusal, or the parser's, is the error.
template <class J, class Handler>
Result<void> sax_strict(std::string_view text, Handler& handler) {
    // The library's reader takes a NUL byte for the end of the input, so a value followed by
    // a NUL and anything at all would pass; JSON text holds no raw NUL anywhere.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail(ZorvelError::json("a NUL byte at offset " + std::to_string(nul)
                                      + ": JSON text holds none"));
    try {
        const bool ok = J::sax_parse(text.begin(),
                                     text.end(),
                                     &handler,
                                     nlohmann::json::input_format_t::json,
                                     /*strict=*/true,
                                     /*ignore_comments=*/false);
        if (!ok || handler.failure())
            return fail(ZorvelError::json(handler.failure().value_or("invalid JSON"))
                            .with_code(handler.code()));
        return {};
    } catch (const nlohmann::json::exception& e) {
        return fail(ZorvelError::json(strip_exception_prefix(e.what())));
    } catch (const std::exception& e) {
        return fail(ZorvelError::json(e.what()));
    }
}

template <class J>
Result<J> parse_strict(std::string_view text) {
    J root;
    StrictBuilder<J> builder(root);
    ZORVEL_TRY(sax_strict<J>(text, builder));
    return root;
}

// The strict rules of the builder above, keeping only the keys of each open object.
class StrictChecker : public StrictRules {
public:
    using J = nlohmann::json;

    bool null() { return true; }

    bool boolean(bool) { return true; }

    bool number_integer(J::number_integer_t) { return true; }

    bool number_unsigned(J::number_unsigned_t) { return true; }

    bool number_float(J::number_float_t, const J::string_t&) { return true; }

    bool string(J::string_t&) { return true; }

    bool binary(J::binary_t&) { return true; }

    bool start_object(std::size_t) { return open(); }

    bool start_array(std::size_t) { return open(); }

    bool end_object() { return close(); }

    bool end_array() { return close(); }

    bool key(J::string_t& key) {
        if (!keys_.back().insert(key).second)
            return refuse_duplicate(key);
        return true;
    }

private:
    bool open() {
        if (!may_open(keys_.size()))
            return false;
        keys_.emplace_back();
        return true;
    }

    bool close() {
        keys_.pop_back();
        return true;
    }

    // An array's entry stays empty: only objects hold keys.
    std::vector<std::unordered_set<std::string>> keys_;
};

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

Result<void> check(std::string_view text) {
    StrictChecker checker;
    return sax_strict<nlohmann::json>(text, checker);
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
