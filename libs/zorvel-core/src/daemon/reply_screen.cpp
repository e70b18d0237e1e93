/*
 * Screens what the daemon sends before it is shown or handed on. A parsed reply is rewritten in
 * place by one recursive walk: names and strings are screened, values under secret-named members
 * become a marker, and a byte budget shared by the whole walk bounds the result. Disclosure flags,
 * withheld members and secret-looking text are reported in the findings rather than removed, so a
 * caller has to read those as well as the reply. The same name and text tests also serve the
 * filtering of plain metadata and the choice of words quoted from a refused request.
 */
#include <zorvel/daemon/reply_screen.hpp>
#include <zorvel/support/path_screen.hpp>
#include <zorvel/support/reply_screen.hpp>
#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/visible_text.hpp>

#include <algorithm>
#include <array>

namespace zorvel::daemon {

using json::Json;

namespace {

// Members by which a reply says it disclosed, accepted or issued what no reply may hand on;
// one set for every daemon reply of both programs.
constexpr std::array<std::string_view, 67> k_disclosure_flags{
    "error_returned",
    "remote_returned",
    "result_returned",
    "target_returned",
    "message_returned",
    "capability_issued",
    "endpoint_returned",
    "env_keys_returned",
    "issues_capability",
    "token_env_returned",
    "ciphertext_returned",
    "metadata_unredacted",
    "runs_local_commands",
    "token_path_returned",
    "cli_command_returned",
    "daemon_path_returned",
    "local_paths_returned",
    "reason_text_returned",
    "token_value_returned",
    "command_args_returned",
    "project_path_returned",
    "project_rows_returned",
    "raw_response_returned",
    "snapshot_ids_returned",
    "token_values_returned",
    "command_label_returned",
    "env_lease_ids_returned",
    "file_contents_accepted",
    "file_contents_returned",
    "presigned_url_returned",
    "raw_upload_id_returned",
    "response_body_returned",
    "secret_values_accepted",
    "secret_values_returned",
    "command_output_returned",
    "presigned_urls_returned",
    "repair_actions_returned",
    "command_output_available",
    "operation_paths_returned",
    "progress_detail_returned",
    "raw_cloud_error_returned",
    "response_bodies_returned",
    "capability_token_returned",
    "operation_hashes_returned",
    "required_headers_returned",
    "bearer_capability_returned",
    "execution_results_returned",
    "apply_command_args_returned",
    "cloud_command_args_accepted",
    "provider_upload_id_returned",
    "apply_file_contents_returned",
    "apply_secret_values_returned",
    "cloud_file_contents_accepted",
    "cloud_secret_values_accepted",
    "provider_upload_ids_returned",
    "apply_command_output_returned",
    "cloud_command_output_accepted",
    "decision_reason_text_returned",
    "provider_credentials_returned",
    "provider_request_uri_returned",
    "raw_execution_results_returned",
    "raw_execution_results_available",
    "required_header_values_returned",
    "apply_replay_file_contents_returned",
    "apply_replay_secret_values_returned",
    "cloud_result_env_lease_ids_returned",
    "cloud_raw_execution_results_accepted"};

// Members that carry what no reply may hand on whatever their name's class: the daemon's own
// address and token places, raw bodies and uploads, presigned URLs and their headers.
constexpr std::array<std::string_view, 27> k_withheld_members{"body",
                                                              "token",
                                                              "bearer",
                                                              "secret",
                                                              "endpoint",
                                                              "token_env",
                                                              "upload_id",
                                                              "ciphertext",
                                                              "token_path",
                                                              "credentials",
                                                              "token_value",
                                                              "access_token",
                                                              "daemon_token",
                                                              "object_bytes",
                                                              "raw_response",
                                                              "secret_value",
                                                              "authorization",
                                                              "file_contents",
                                                              "presigned_url",
                                                              "cloud_endpoint",
                                                              "presigned_urls",
                                                              "daemon_endpoint",
                                                              "raw_cloud_error",
                                                              "daemon_token_env",
                                                              "required_headers",
                                                              "provider_upload_id",
                                                              "provider_credentials"};

// Query-string signatures of presigned URLs (S3 and its look-alikes).
constexpr std::array<std::string_view, 4> k_signature_marks{
    "x-amz-signature", "x-goog-signature", "signature=", "sig="};

// Folds the name alone and compares it with the entries as written, so the built-in lists must
// stay in lower case: an entry with a capital in it could not match.
template <std::size_t N>
bool listed_folded(const std::array<std::string_view, N>& list, std::string_view name) {
    const std::string folded = text::ascii_lower(name);
    return std::find(list.begin(), list.end(), folded) != list.end();
}

// These entries come from the caller's screen, not from the lists above, so both sides are folded
// and their case does not matter.
bool listed_folded(std::span<const std::string_view> list, std::string_view name) {
    const std::string folded = text::ascii_lower(name);
    return std::any_of(list.begin(), list.end(), [&](std::string_view entry) {
        return text::ascii_lower(entry) == folded;
    });
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_to(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. While it is a UTF-8 continuation byte (10xxxxxx), the cut would split a character, so
    // it moves back. "aé" is three bytes; with a limit of 2, text[2] is the second byte of "é", so
    // end drops to 1 and "a" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// One walk for the sorted and the ordered form of a reply, so a caller that hands the
// daemon's member order on screens it the same way.
template <class J>
struct Walk {
    // Held by reference, so the screen has to outlive the walk.
    const ReplyScreen& screen;
    ReplyFindings findings{};
    // Counts down across the whole reply and is not reset for nested values, so many small members
    // use it up as surely as one large one.
    std::size_t budget = k_max_screened_reply_bytes;

    // Comparing before subtracting keeps the unsigned budget from wrapping round to a huge number.
    // A refused charge leaves the budget as it was, and the callers pass the false up to end the
    // walk.
    bool spend(std::size_t bytes) {
        if (bytes > budget)
            return false;
        budget -= bytes;
        return true;
    }

    // Tests the screened text, the form that is handed on, not the raw one. A hit sets the finding
    // and leaves the text as it is; once set, the flag stays and later strings skip the test.
    std::string text(std::string_view raw) {
        std::string shown = screen_reply_text(raw, screen);
        if (!findings.secret_text && reply_text_looks_secret(shown))
            findings.secret_text = true;
        return shown;
    }

    // Every string and number under a secret-named member (a PIN or a numeric key is a
    // secret's value too), and every boolean in a list or object under it, where bits can
    // spell a value; a lone boolean there (a flag) and null stay.
    bool redact(J& value) {
        // Booleans are replaced here without exception; the lone flag is spared by value(), which
        // does not send it here. Under a secret-named member, [12, true, null] becomes two markers
        // and a null, and redacted grows by 2.
        if (value.is_string() || value.is_number() || value.is_boolean()) {
            value = std::string(k_redacted_value);
            ++findings.redacted;
            return spend(k_redacted_value.size() + 2);
        }
        if (value.is_array()) {
            for (auto& item : value)
                if (!redact(item))
                    return false;
        } else if (value.is_object()) {
            // Names change as they are screened, so the object is rebuilt rather than edited while
            // it is being iterated. Names under a secret member pass through keep() like those
            // elsewhere.
            J cleaned = J::object();
            for (auto& item : value.items()) {
                if (!redact(item.value()) || !keep(cleaned, item.key(), std::move(item.value())))
                    return false;
            }
            value = std::move(cleaned);
        }
        // The flat two bytes stand for a container's brackets; a null, which no branch above
        // takes, is charged the same.
        return spend(2);
    }

    // Puts a member under its screened name; one whose name screens like another's is kept
    // too, numbered, so the reply loses none and says that several stood there.
    bool keep(J& object, const std::string& name, J&& member) {
        // A name goes through the same screen as a string value, so a secret-looking name sets the
        // finding too. With controls dropped, "id" and "id" plus a control character both screen
        // to "id"; without the numbering, the second assignment would overwrite the first.
        std::string key = text(name);
        if (object.contains(key))
            key = secrets::numbered_name(std::move(key),
                                         [&](const std::string& n) { return object.contains(n); });
        // Charged after any numbering, so the budget counts the name as it is stored.
        if (!spend(key.size() + 2))
            return false;
        object[std::move(key)] = std::move(member);
        return true;
    }

    // Strings are charged at their screened size plus two for the quotes, while numbers, booleans
    // and nulls cost a flat two. {"ok":true} therefore costs 2 for the value, 4 for the name and 2
    // for the object: 8 in all. The budget is an estimate of the reply's size, not its exact
    // serialized length.
    bool value(J& value) {
        if (value.is_string()) {
            value = text(value.template get_ref<const std::string&>());
            return spend(value.template get_ref<const std::string&>().size() + 2);
        }
        if (value.is_array()) {
            for (auto& item : value)
                if (!this->value(item))
                    return false;
            return spend(2);
        }
        if (value.is_object()) {
            J cleaned = J::object();
            for (auto& item : value.items()) {
                const std::string& name = item.key();
                J& member = item.value();
                // The lists are asked about the name as the daemon sent it, before keep() screens
                // or numbers it. A flag is a finding when it is the boolean true and the caller's
                // may_hold_true does not list it; false or a string there is not.
                if (is_disclosure_flag(name)) {
                    if (member.is_boolean() && member.template get<bool>()
                        && !listed_folded(screen.may_hold_true, name))
                        findings.disclosure = true;
                } else if (is_withheld_member(name)) {
                    // Reported whatever the member holds, even null, and the member itself stays
                    // in the reply.
                    findings.withheld_member = true;
                }
                // The value has to be finished before keep() moves it into the rebuilt object. A
                // boolean under a secret name goes through the ordinary path and stays readable.
                const bool ok = is_secret_member(name) && !member.is_boolean()
                                    ? redact(member)
                                    : this->value(member);
                if (!ok || !keep(cleaned, name, std::move(member)))
                    return false;
            }
            // Replaced once the last member is in place, because the loop is still iterating over
            // the old object until then.
            value = std::move(cleaned);
            return spend(2);
        }
        return spend(2);
    }
};

// The reply is changed as the walk goes, so after a failure it may be half screened, with members
// already moved out. The caller must discard it then; the findings gathered so far are not
// returned either.
template <class J>
Result<ReplyFindings> screen_reply_value(J& reply, const ReplyScreen& screen) {
    Walk<J> walk{.screen = screen};
    // The size in the message is written out by hand, so it has to be changed together with
    // k_max_screened_reply_bytes.
    if (!walk.value(reply))
        return fail(ZorvelError::peer("response was larger than 16 MiB",
                                      FailureReason::daemon_reply_too_large));
    return walk.findings;
}

} // namespace

Result<ReplyFindings> screen_daemon_reply(Json& reply, const ReplyScreen& screen) {
    return screen_reply_value(reply, screen);
}

Result<ReplyFindings> screen_daemon_reply(json::OrderedJson& reply, const ReplyScreen& screen) {
    return screen_reply_value(reply, screen);
}

// Works in a fixed order: the text is cut to its limit, control characters are taken out, and then
// local paths are screened. Dropping the controls first lets the path screen see the text in its
// final form.
std::string screen_reply_text(std::string_view text, const ReplyScreen& screen) {
    const std::string_view bounded = cut_to(text, k_max_reply_text_bytes);
    std::string kept;
    kept.reserve(bounded.size());
    bool parted = false;
    for (std::size_t i = 0; i < bounded.size(); ++i) {
        // Gives the byte length of the control character starting at i, or 0 if there is none.
        // When the screen keeps controls it is 0 at every step, and the text is copied unchanged.
        const std::size_t control =
            screen.controls == ReplyControls::drop ? text::control_character_at(bounded, i) : 0;
        if (control != 0) {
            // The loop's own ++i steps over the last byte, hence the minus one: a two-byte control
            // at index 5 moves i to 6 here and to 7 for the next round.
            i += control - 1;
            // Remembered rather than written at once, so a run of controls leaves one blank at
            // most: "a\r\n\tb" becomes "a b", and controls at either end leave none.
            parted = true;
            continue;
        }
        // A line break or tab between two words still parts them.
        if (parted && !kept.empty() && kept.back() != ' ' && bounded[i] != ' ')
            kept += ' ';
        parted = false;
        kept += bounded[i];
    }
    // Without a root there is nothing to measure paths against, so they stay as they are.
    if (!screen.root)
        return kept;
    // Normalizing works on the text of the path alone and can leave a trailing slash:
    // "/srv/app/./" becomes "/srv/app/" and the loop trims it to "/srv/app". The size test keeps a
    // root of "/" from ending up empty.
    std::string root_text = screen.root->lexically_normal().string();
    while (root_text.size() > 1 && root_text.back() == '/')
        root_text.pop_back();
    return text::screen_local_paths(kept,
                                    {.roots = {std::move(root_text)},
                                     .relative_to_root = false,
                                     .existing_top_folders_only = true});
}

bool is_disclosure_flag(std::string_view name) {
    return listed_folded(k_disclosure_flags, name);
}

// Wider than is_disclosure_flag: "logs_sent" passes by its ending though no list names it, while
// "metadata_unredacted" passes by the list alone. The walk uses the strict list;
// keep_plain_metadata uses this form for names the daemon chose freely.
bool is_disclosure_form(std::string_view name) {
    if (is_disclosure_flag(name))
        return true;
    const std::string folded = text::ascii_lower(name);
    for (const std::string_view form : {"_returned", "_accepted", "_sent"})
        if (folded.ends_with(form))
            return true;
    return false;
}

// Compares whole names without regard to ASCII case: "Token" is withheld, "token_count" is not.
bool is_withheld_member(std::string_view name) {
    return listed_folded(k_withheld_members, name);
}

bool is_secret_member(std::string_view name) {
    // A blank parts the words of a name as `_` does (`api key`).
    std::string key(text::trim(name));
    // Trimming comes first so that outer blanks do not turn into underscores: " api key " is
    // tested as "api_key".
    std::replace(key.begin(), key.end(), ' ', '_');
    return secrets::is_secret_key_name(key);
}

bool reply_text_looks_secret(std::string_view text) {
    return !text.empty() && secrets::looks_like_secret_any_case(text);
}

// Adds bearer headers and URL signatures to the plain secret test. "bearer " counts at the very
// start only, so this check passes over "a bearer token is needed", while the signature marks
// match anywhere, even inside a longer name such as "mysig=1". The text is folded first, so the
// marks must be in lower case.
bool reply_text_is_sensitive(std::string_view text) {
    if (reply_text_looks_secret(text))
        return true;
    const std::string folded = text::ascii_lower(text);
    if (folded.find("authorization: bearer") != std::string::npos || folded.starts_with("bearer "))
        return true;
    return std::any_of(k_signature_marks.begin(), k_signature_marks.end(), [&](auto mark) {
        return folded.find(mark) != std::string::npos;
    });
}

// Looks for a string in "error", then in the "message" inside an "error" object, then in the
// top-level "message": {"error":{"code":5},"message":"busy"} gives "busy". The first string found
// decides, even an empty one, which yields no words. A body that does not parse or is not an
// object yields none either.
std::optional<std::string> refusal_words(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    // The pointer leads into the parsed body, so parsed has to live until the text is copied. A
    // member that is not a string counts as absent.
    const auto text_of = [](const json::Json& holder, std::string_view key) -> const std::string* {
        const auto found = holder.find(key);
        return found != holder.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                           : nullptr;
    };
    const std::string* said = text_of(*parsed, "error");
    if (said == nullptr) {
        const auto error = parsed->find("error");
        if (error != parsed->end() && error->is_object())
            said = text_of(*error, "message");
    }
    if (said == nullptr)
        said = text_of(*parsed, "message");
    if (said == nullptr)
        return std::nullopt;
    // Shown as the page shows outside text: a hidden character reads as its code point.
    const std::string whole = text::lossy_utf8(*said);
    // A view into whole, which is why the converted text needs a name of its own and cannot be a
    // temporary.
    const std::string_view said_text = text::trim(whole);
    const std::string shown = text::visible_text(said_text, k_max_refusal_words_bytes);
    if (shown.empty())
        return std::nullopt;
    // A hidden character inside a value must not part it out of the secret test's sight.
    const std::string unparted = text::printable_only(said_text);
    // Either form can give a secret away. With a hidden character inside "bearer abc", the shown
    // form has a code point in the middle of the word and misses the test, while the unparted form
    // matches. A hit replaces the whole message with the marker, not just the matching part.
    if (reply_text_is_sensitive(shown)
        || reply_text_is_sensitive(cut_to(unparted, k_max_refusal_words_bytes)))
        return std::string(k_redacted_value);
    return shown;
}

} // namespace zorvel::daemon
