/*
 * Decides which events count as answers to earlier request events, and lists those that do not. A
 * row is first judged by its link: it must name an older event of the kind it answers. Only then
 * does the vouching code check the row itself, since that check needs the request id. Single
 * events, visits and the list of ignored answers all apply these two checks in this order, and the
 * last two read their rows through one shared scan.
 */
#include "database_vouch.hpp"

#include <zorvel/state/local_state.hpp>
#include <zorvel/state/request_answers.hpp>
#include <zorvel/state/row_columns.hpp>
#include <zorvel/state/statement.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace zorvel::state {
namespace {

// The link as the events index holds it, read only when it is an integer: text or a real
// number that compares equal is no link.
constexpr std::string_view k_answer_link =
    "(CASE WHEN json_valid(detail_json) THEN json_extract(detail_json, '$.request_event_id') "
    "END)";

// One event's link, from `answer_link_sql`.
constexpr auto k_answer_link_columns = std::tuple{
    column("CASE WHEN typeof(link) = 'integer' THEN link END", &AnswerLink::request_event_id),
    column("(SELECT r.kind FROM events AS r WHERE r.id = link)", &AnswerLink::request_kind)};

// Built on the first call and reused afterwards. The inner SELECT extracts the link of event ?1
// once, so both outer columns can refer to it by name.
const std::string& answer_link_sql() {
    static const std::string sql = "SELECT " + column_names<k_answer_link_columns>()
                                   + " FROM (SELECT " + std::string(k_answer_link)
                                   + " AS link FROM events WHERE id = ?1)";
    return sql;
}

// The event's columns, then the link and the kind of the event it names.
std::string answers_sql(bool to_request) {
    const auto& event = column_names<k_event_columns>();
    const std::string link(k_answer_link);
    return "SELECT " + event + ", link, (SELECT r.kind FROM events AS r WHERE r.id = link) FROM "
           + "(SELECT " + event + ", CASE WHEN typeof(" + link + ") = 'integer' THEN " + link
           + " END AS link FROM events WHERE kind = ?1"
           + (to_request ? " AND " + link + " = ?2" : std::string()) + ") ORDER BY id DESC";
}

// An event together with the link read from the same result row.
struct AnswerRow {
    StateEvent event;
    AnswerLink link;
};

// Reads the row the query currently stands on, so the caller must have stepped to one. With n
// event columns at 0 to n-1, the link is column n and the request's kind n+1, the order
// answers_sql selects them in.
Result<AnswerRow> read_answer_row(const Statement& query) {
    AnswerRow row;
    ZORVEL_TRY_ASSIGN(row.event, read_row<StateEvent>(query, k_event_columns));
    row.link.answer_event_id = row.event.id;
    const int link = column_count(k_event_columns);
    ZORVEL_TRY_ASSIGN(row.link.request_event_id, query.column_optional_int64(link));
    ZORVEL_TRY_ASSIGN(row.link.request_kind, query.column_optional_text(link + 1));
    return row;
}

// Every row of one answer kind (to one request when given), newest first.
template <typename Visit>
Result<void>
scan(LocalState& state, const AnswerKind& kind, std::optional<std::int64_t> request, Visit visit) {
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(state.db(), answers_sql(request.has_value())));
    ZORVEL_TRY(query.bind_text(1, kind.kind));
    // The SQL contains ?2 only when a request is given, so the binding follows the same condition.
    if (request)
        ZORVEL_TRY(query.bind_int64(2, *request));
    for (;;) {
        ZORVEL_TRY_ASSIGN(const bool has_row, query.step());
        if (!has_row)
            return {};
        ZORVEL_TRY_ASSIGN(auto row, read_answer_row(query));
        // A visitor returns true to stop. Stopping early and running out of rows both count as
        // success, so a visitor that meets an error has to keep it in a variable of its caller.
        if (visit(row))
            return {};
    }
}

// Sorts by ascending event id, so cutting the tail removes the newest rows.
void keep_oldest(std::vector<IgnoredAnswer>& rows, std::size_t limit) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.event_id < b.event_id;
    });
    if (rows.size() > limit)
        rows.resize(limit);
}

} // namespace

std::optional<AnswerKind> answer_kind(std::string_view kind) {
    for (const auto& known : k_answer_kinds)
        if (known.kind == kind)
            return known;
    return std::nullopt;
}

// Returns the first fault found, or nothing when the link holds. For example, answer 7 may name
// request 5, but not 7 or 9.
std::optional<std::string_view> answer_fault(const AnswerKind& kind, const AnswerLink& link) {
    if (!link.request_event_id)
        return "names no request";
    // When the named event does not exist its kind is empty, which differs from the expected kind
    // and so ends here too.
    if (link.request_kind != kind.request_kind)
        return "names no request of the kind it answers";
    // Ids only grow: a row holding an id below its request's was there before the request.
    if (link.answer_event_id <= *link.request_event_id)
        return "was recorded before the request it names";
    return std::nullopt;
}

Result<std::optional<std::string>> answer_fault(LocalState& state, const StateEvent& event) {
    const auto known = answer_kind(event.kind);
    // An event that is no answer at all has no fault to report.
    if (!known)
        return std::optional<std::string>{};
    ZORVEL_TRY_ASSIGN(auto query, Statement::prepare(state.db(), answer_link_sql()));
    ZORVEL_TRY(query.bind_int64(1, event.id));
    ZORVEL_TRY_ASSIGN(auto found, read_first_row<AnswerLink>(query, k_answer_link_columns));
    // If no row has this id, the empty link is reported as naming no request. The query does not
    // select the answer's id, so it is filled in next.
    AnswerLink link = found.value_or(AnswerLink{});
    link.answer_event_id = event.id;
    // This has to come before the vouching check: once it finds no fault, the request id is known
    // to be present and can be dereferenced.
    if (const auto fault = answer_fault(*known, link))
        return std::optional<std::string>(*fault);
    ZORVEL_TRY_ASSIGN(const auto context, vouching::answer_context(state.db()));
    return vouching::answer_fault(state.db(), context, event.id, *link.request_event_id);
}

// Calls `visit` with each answer that passes both checks, newest first, until it returns true. An
// unknown kind visits nothing and succeeds.
Result<void> visit_answers(LocalState& state,
                           std::string_view kind,
                           std::optional<std::int64_t> request,
                           const std::function<bool(const StateEvent&, std::int64_t)>& visit) {
    const auto known = answer_kind(kind);
    if (!known)
        return {};
    // Fetched once and reused for every row of the scan.
    ZORVEL_TRY_ASSIGN(const auto context, vouching::answer_context(state.db()));
    std::optional<ZorvelError> failed;
    ZORVEL_TRY(scan(state, *known, request, [&](const AnswerRow& row) {
        if (answer_fault(*known, row.link))
            return false;
        // The SQL filter compares the raw JSON value; this compares the link as it was read, so
        // the visitor gets only the request asked for.
        if (request && row.link.request_event_id != request)
            return false;
        // Only a row this machine's key vouches for, here and for this request, counts.
        auto vouched =
            vouching::answer_fault(state.db(), context, row.event.id, *row.link.request_event_id);
        // Being unable to check a row is an error, not a reason to skip it: the scan stops and the
        // error is returned after it.
        if (!vouched) {
            failed = std::move(vouched.error());
            return true;
        }
        // A reason text means the row is not vouched for, so it is passed over and the scan goes
        // on.
        if (*vouched)
            return false;
        return visit(row.event, *row.link.request_event_id);
    }));
    if (failed)
        return fail(std::move(*failed));
    return {};
}

// `count` covers every ignored answer found, while `rows` holds at most the `limit` oldest of them
// across all kinds.
Result<IgnoredAnswers> ignored_answers(LocalState& state, std::size_t limit) {
    IgnoredAnswers out;
    ZORVEL_TRY_ASSIGN(const auto context, vouching::answer_context(state.db()));
    std::optional<ZorvelError> failed;
    for (const auto& kind : k_answer_kinds) {
        ZORVEL_TRY(scan(state, kind, std::nullopt, [&](const AnswerRow& row) {
            std::optional<std::string> fault;
            // A row with a broken link gets that reason and skips the vouching check, which would
            // need its request id.
            if (const auto link_fault = answer_fault(kind, row.link)) {
                fault = std::string(*link_fault);
            } else {
                auto vouched = vouching::answer_fault(
                    state.db(), context, row.event.id, *row.link.request_event_id);
                if (!vouched) {
                    failed = std::move(vouched.error());
                    return true;
                }
                fault = std::move(*vouched);
            }
            if (fault) {
                ++out.count;
                out.rows.push_back(IgnoredAnswer{
                    .event_id = row.event.id, .kind = row.event.kind, .reason = std::move(*fault)});
                // A planted log may hold millions: the list stays bounded as it grows.
                if (out.rows.size() > 2 * limit + 64)
                    keep_oldest(out.rows, limit);
            }
            return false;
        }));
    }
    if (failed)
        return fail(std::move(*failed));
    // Rows arrive newest first within each kind, so this last pass is needed even below the limit
    // to put them in id order. With a limit of 10, the pass inside the loop runs once 85 rows are
    // held and cuts them to 10.
    keep_oldest(out.rows, limit);
    return out;
}

} // namespace zorvel::state
