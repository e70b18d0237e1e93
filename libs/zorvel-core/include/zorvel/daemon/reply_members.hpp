// A peer's reply carries only what its record declares: each route names the members of its
// reply, nested records included, and one function rebuilds a reply from that list. Whatever
// else the peer sent is dropped before any screen reads the reply, and the reply says how
// many members were dropped.
#pragma once

#include <zorvel/support/json.hpp>

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvel::daemon {

struct ReplyRecord;

// One declared member. Without a record its value is a plain value (text, number, boolean,
// null) or a list of them; with one, an object or a list of objects that follow the record
// (plain values are kept there too). An `opaque` member is kept as sent, whatever it holds:
// a free-form value the caller screens and never hands on (a job's result).
struct ReplyMember {
    std::string_view name;
    const ReplyRecord* record = nullptr;
    bool opaque = false;
};

struct ReplyRecord {
    std::span<const ReplyMember> members;
};

// The member by which a rebuilt reply says how many members it lost; present only when the
// peer sent something its record does not declare.
inline constexpr std::string_view k_undeclared_members_dropped = "undeclared_members_dropped";

// Rebuilds `reply` (an object, or a list of objects) from `record` in place, at every depth:
// an undeclared member, an object or list where a plain value is declared, and a list inside
// a list are dropped, each counted once. Names are compared as written. When anything was
// dropped from an object reply, `k_undeclared_members_dropped` says how many. Returns that
// count.
std::uint64_t keep_declared_members(json::Json& reply, const ReplyRecord& record);
std::uint64_t keep_declared_members(json::OrderedJson& reply, const ReplyRecord& record);

// Free-form metadata a peer attaches to a record (a cloud event's), which no record can
// declare: a plain value stays, an object keeps its plain members and a list its plain
// items, each only when its name, its text and the two as an assignment (`name=text`) pass
// the secret test (`reply_text_is_sensitive`, the key-name class, the withheld members) and
// show as themselves
// (`text::is_plainly_printable`). A nested object or list, and what fails, is dropped and
// counted (a plain value that fails becomes null). Returns the count, which the caller adds
// to the reply's `k_undeclared_members_dropped`.
std::uint64_t keep_plain_metadata(json::Json& value);

} // namespace zorvel::daemon
