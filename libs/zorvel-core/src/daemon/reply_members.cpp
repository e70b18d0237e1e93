#include <zorvel/daemon/reply_members.hpp>
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/visible_text.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace zorvel::daemon {

namespace {

const ReplyMember* declared(const ReplyRecord& record, std::string_view name) {
    const auto it = std::find_if(record.members.begin(),
                                 record.members.end(),
                                 [&](const ReplyMember& m) { return m.name == name; });
    return it == record.members.end() ? nullptr : &*it;
}

bool plain(const auto& value) {
    return !value.is_object() && !value.is_array();
}

template <class J>
std::uint64_t keep_object(J& object, const ReplyRecord& record);

// One member's value against its declaration; the count of what it lost, and whether the
// value itself has no place there.
template <class J>
std::uint64_t keep_value(J& value, const ReplyMember& member, bool& misplaced) {
    misplaced = false;
    if (member.opaque || plain(value))
        return 0;
    if (value.is_object()) {
        if (member.record == nullptr) {
            misplaced = true;
            return 0;
        }
        return keep_object(value, *member.record);
    }
    // A list: its plain items stay, its objects follow the record; a list inside it, or an
    // object where the member declares no record, has no place.
    std::uint64_t dropped = 0;
    J kept = J::array();
    for (auto& item : value) {
        if (plain(item)) {
            kept.push_back(std::move(item));
        } else if (item.is_object() && member.record != nullptr) {
            dropped += keep_object(item, *member.record);
            kept.push_back(std::move(item));
        } else {
            ++dropped;
        }
    }
    value = std::move(kept);
    return dropped;
}

template <class J>
std::uint64_t keep_object(J& object, const ReplyRecord& record) {
    std::uint64_t dropped = 0;
    std::vector<std::string> gone;
    for (auto& item : object.items()) {
        const ReplyMember* member = declared(record, item.key());
        bool misplaced = member == nullptr;
        if (member != nullptr)
            dropped += keep_value(item.value(), *member, misplaced);
        if (misplaced)
            gone.push_back(item.key());
    }
    for (const auto& name : gone)
        object.erase(name);
    return dropped + gone.size();
}

template <class J>
std::uint64_t keep_reply(J& reply, const ReplyRecord& record) {
    if (reply.is_object()) {
        // A count the peer sent under the same name is undeclared, so dropped and replaced.
        const std::uint64_t dropped = keep_object(reply, record);
        if (dropped > 0)
            reply[std::string(k_undeclared_members_dropped)] = dropped;
        return dropped;
    }
    if (!reply.is_array())
        return 0;
    const ReplyMember whole{.name = {}, .record = &record};
    bool misplaced = false;
    return keep_value(reply, whole, misplaced);
}

bool shows_as_itself(std::string_view text) {
    return text::printable_only(text) == text;
}

bool plain_text_passes(std::string_view text) {
    return shows_as_itself(text) && !reply_text_is_sensitive(text);
}

bool plain_name_passes(std::string_view name) {
    return plain_text_passes(name) && !is_secret_member(name) && !is_withheld_member(name);
}

bool plain_value_passes(const json::Json& value) {
    if (value.is_object() || value.is_array())
        return false;
    return !value.is_string() || plain_text_passes(value.get_ref<const std::string&>());
}

} // namespace

std::uint64_t keep_plain_metadata(json::Json& value) {
    if (value.is_object()) {
        std::uint64_t dropped = 0;
        json::Json kept = json::Json::object();
        for (auto& item : value.items()) {
            // A random-looking text assigned to any name is a secret, whatever the name.
            const bool assigned_secret =
                item.value().is_string()
                && reply_text_is_sensitive(item.key() + "="
                                           + item.value().get_ref<const std::string&>());
            // A page reads a true flag of the disclosure form as something handed over;
            // the daemon's free-form words may not say that for it.
            const bool claims_disclosure = item.value().is_boolean()
                                           && item.value().get<bool>()
                                           && is_disclosure_form(item.key());
            if (plain_name_passes(item.key()) && plain_value_passes(item.value())
                && !assigned_secret && !claims_disclosure)
                kept[item.key()] = std::move(item.value());
            else
                ++dropped;
        }
        value = std::move(kept);
        return dropped;
    }
    if (value.is_array()) {
        std::uint64_t dropped = 0;
        json::Json kept = json::Json::array();
        for (auto& item : value) {
            if (plain_value_passes(item))
                kept.push_back(std::move(item));
            else
                ++dropped;
        }
        value = std::move(kept);
        return dropped;
    }
    if (plain_value_passes(value))
        return 0;
    value = nullptr;
    return 1;
}

std::uint64_t keep_declared_members(json::Json& reply, const ReplyRecord& record) {
    return keep_reply(reply, record);
}

std::uint64_t keep_declared_members(json::OrderedJson& reply, const ReplyRecord& record) {
    return keep_reply(reply, record);
}

} // namespace zorvel::daemon
