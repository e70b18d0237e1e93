/*
 * Plans a packageManager pin for package.json and writes it when asked to. The pin is spliced into
 * the existing text instead of writing the parsed object out again, so the key order, spacing and
 * line breaks elsewhere survive. A small scanner finds the byte offsets for the splice; it trusts
 * its input, so the strict parser has to accept the document first. The spliced text is parsed
 * again before it replaces the file. The report tells whether the pin was already there, blocked
 * or written, with setup detection from before and after.
 */
#include "setup/json_detail.hpp"
#include "setup/manifest_detail.hpp"
#include "setup/text_detail.hpp"

#include <zorvel/setup/pin.hpp>
#include <zorvel/support/fields.hpp>
#include <zorvel/support/files.hpp>
#include <zorvel/support/unreadable_file.hpp>

#include <algorithm>
#include <system_error>

namespace zorvel::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_object_message =
    "package.json must be a JSON object before pinning packageManager";

// Characters allowed in a whole pin. Plain ASCII ranges keep the test free of the locale, and
// spaces, quotes, backslashes and non-ASCII bytes are all refused.
bool pin_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+'
           || c == '-' || c == '.' || c == '@' || c == '_';
}

// Narrower than the whole pin: the parser has already cut the suffix at the plus sign, and a
// second `@`, as in `npm@1@2`, is caught here.
bool version_char(char c) {
    return pin_char(c) && c != '+' && c != '@';
}

// One member of the top-level object: where its key starts and its value spans.
struct Member {
    // The decoded key, without quotes; it stays empty if the key text does not decode to a string.
    // The offsets below are half-open and include the quotes: in `{"a": 1}` the key spans 1 to 4
    // and the value 6 to 7.
    std::string key;
    std::size_t key_begin = 0;
    std::size_t key_end = 0;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

// Offsets count from the start of the scanned text, so they may be used only with that same view,
// which begins after any byte-order mark.
struct TopLevelObject {
    std::size_t open = 0;  // offset of '{'
    std::size_t close = 0; // offset of the matching '}'
    std::vector<Member> members;
};

// The four characters JSON allows as whitespace. The library's isspace would also accept vertical
// tab and form feed.
bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns the text size when only whitespace is left, so callers must test the result before
// indexing.
std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_json_space(text[pos]))
        ++pos;
    return pos;
}

// Offset just past the string that starts at `pos` (a '"').
std::size_t skip_string(std::string_view text, std::size_t pos) {
    // The first increment steps over the opening quote. A backslash skips the character after it,
    // so an escaped quote does not end the string; the digits of a unicode escape pass as ordinary
    // characters.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\')
            ++pos;
        else if (text[pos] == '"')
            return pos + 1;
    }
    return text.size();
}

// Offset just past the value that starts at `pos`.
std::size_t skip_value(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return pos;
    if (text[pos] == '"')
        return skip_string(text, pos);
    if (text[pos] == '{' || text[pos] == '[') {
        // One counter serves both kinds of bracket, which is enough because valid JSON closes them
        // in matching order.
        int depth = 0;
        while (pos < text.size()) {
            const char c = text[pos];
            // Strings are jumped over whole, so a bracket inside one, as in `["]"]`, does not
            // change the depth.
            if (c == '"') {
                pos = skip_string(text, pos);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return pos + 1;
            }
            ++pos;
        }
        return pos;
    }
    // Numbers, true, false and null have no closing mark, so they run up to whitespace, a comma or
    // a closing bracket.
    while (pos < text.size() && !is_json_space(text[pos]) && text[pos] != ',' && text[pos] != '}'
           && text[pos] != ']')
        ++pos;
    return pos;
}

// Locates the members of a document already checked to be one valid JSON object.
TopLevelObject scan_object(std::string_view text) {
    TopLevelObject object;
    std::size_t pos = skip_space(text, 0);
    object.open = pos;
    pos = skip_space(text, pos + 1);
    // Each pass starts at a key's opening quote and ends at the next key or at the closing brace.
    // That holds only for a valid object.
    while (pos < text.size() && text[pos] != '}') {
        Member member;
        member.key_begin = pos;
        member.key_end = skip_string(text, pos);
        // Decoding the key through the parser makes a key spelled with unicode escapes compare
        // equal to its plain form.
        auto key = json::parse(text.substr(member.key_begin, member.key_end - member.key_begin));
        if (key && key->is_string())
            member.key = key->get<std::string>();
        pos = skip_space(text, member.key_end);
        pos = skip_space(text, pos + 1); // past ':'
        member.value_begin = pos;
        member.value_end = skip_value(text, pos);
        object.members.push_back(std::move(member));
        // The member has been moved into the list, so its end is read from the stored one.
        pos = skip_space(text, object.members.back().value_end);
        if (pos < text.size() && text[pos] == ',')
            pos = skip_space(text, pos + 1);
    }
    object.close = pos;
    return object;
}

// Read like every other project file: a FIFO would block the caller, and a link out of
// the project would let a parse error quote another file's text.
Result<std::string> read_package_json(const fs::path& root) {
    // A missing, oversized, non-regular or non-UTF-8 file all get the same message, because the
    // reader returns just an empty result.
    auto content = detail::read_project_file(root, "package.json");
    if (!content)
        return fail(ZorvelError::invalid_command(
            "package.json must be a regular UTF-8 file inside the project of at most 64 KiB"));
    return std::move(*content);
}

// Parses package.json strictly; a repeated key is refused rather than silently merged.
Result<json::Json> parse_package_json(std::string_view content, std::string_view shown_folder) {
    auto parsed = json::parse(content);
    if (!parsed) {
        // Singled out so that the message can say how to mend the file; other parse errors go out
        // under the file's shown name.
        if (parsed.error().code() == RefusalCode::duplicate_key)
            return fail(ZorvelError::invalid_command(
                "package.json has a repeated key (" + parsed.error().text()
                + "); remove the duplicate before pinning packageManager"));
        return fail(
            unreadable_file(workspace_file_name(shown_folder, "package.json"), parsed.error()));
    }
    // An array or a bare value is valid JSON but has no members to pin.
    if (!parsed->is_object())
        return fail(ZorvelError::invalid_command(std::string(k_object_message)));
    return std::move(*parsed);
}

constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";

// Declared ahead because with_pin calls it before its definition.
std::string with_pin_after_bom(std::string_view content, std::string_view value);

// The parser skips a leading byte-order mark; the splice keeps it and works after it.
std::string with_pin(std::string_view content, std::string_view value) {
    if (content.starts_with(k_utf8_bom))
        return std::string(k_utf8_bom)
               + with_pin_after_bom(content.substr(k_utf8_bom.size()), value);
    return with_pin_after_bom(content, value);
}

// Covers three cases: replace the value of an existing field, fill an empty object, or append
// after the last member. The content must already have passed the strict parse.
std::string with_pin_after_bom(std::string_view content, std::string_view value) {
    // Serialising the value adds the quotes and any escapes it needs, so it can be inserted as it
    // is.
    const std::string quoted = json::dump_compact(json::Json(std::string(value)));
    const TopLevelObject object = scan_object(content);
    for (const Member& member : object.members) {
        // At most one member can match, since repeated keys were refused before the splice.
        // Whatever value is there gets replaced, even null or an object.
        if (member.key == "packageManager") {
            std::string out(content.substr(0, member.value_begin));
            out += quoted;
            out += content.substr(member.value_end);
            return out;
        }
    }
    // With no layout to follow, the field gets its own line with two spaces of indentation, and
    // any whitespace between the braces is dropped.
    if (object.members.empty()) {
        std::string out(content.substr(0, object.open + 1));
        out += "\n  \"packageManager\": " + quoted + "\n";
        out += content.substr(object.close);
        return out;
    }
    // Follow the file's own layout: the separator between its members, or else the
    // last member's line break and indentation.
    const Member& last = object.members.back();
    std::string separator;
    // The text from the end of one value to the next key holds the comma as well as the spacing:
    // it is a lone comma for `{"a":1,"b":2}`, and a comma, line break and indentation for a file
    // with one member per line.
    if (object.members.size() >= 2) {
        const Member& previous = object.members[object.members.size() - 2];
        separator =
            std::string(content.substr(previous.value_end, last.key_begin - previous.value_end));
    } else {
        // A single member has no comma to copy from, so the gap between the opening brace and its
        // key shows the layout instead.
        const std::string_view before =
            content.substr(object.open + 1, last.key_begin - object.open - 1);
        const std::size_t newline = before.rfind('\n');
        if (newline == std::string_view::npos) {
            separator = ", ";
        } else {
            // Keeps Windows line endings when the file uses them. The test for a position above
            // zero guards the look at the character before the line break.
            const bool crlf = newline > 0 && before[newline - 1] == '\r';
            separator =
                std::string(crlf ? ",\r\n" : ",\n") + std::string(before.substr(newline + 1));
        }
    }
    // The insertion point is right after the last value, so the whitespace before the closing
    // brace stays behind the new member.
    std::string out(content.substr(0, last.value_end));
    out += separator;
    out += "\"packageManager\"";
    // Copies the colon and its spacing from the last member, so `"a" : 1` leads to a pin written
    // with the same gaps.
    out += content.substr(last.key_end, last.value_begin - last.key_end);
    out += quoted;
    out += content.substr(last.value_end);
    return out;
}

} // namespace

Result<PackageManagerSpec> validate_package_manager_pin(std::string_view pin) {
    auto spec = parse_package_manager_spec(pin);
    if (!spec)
        return fail(ZorvelError::invalid_command("package manager pin must look like pnpm@11.9.0, "
                                                 "bun@1.3.0, yarn@4.2.2, or npm@10.9.0"));
    // The limit of 96 covers the manager, version and suffix together; the version alone is held
    // to 64 below.
    if (spec->value.size() > 96 || !std::all_of(spec->value.begin(), spec->value.end(), pin_char))
        return fail(
            ZorvelError::invalid_command("package manager pin contains unsupported characters"));
    if (spec->version.size() > 64
        || !std::all_of(spec->version.begin(), spec->version.end(), version_char))
        return fail(ZorvelError::invalid_command(
            "package manager version contains unsupported characters"));
    return std::move(*spec);
}

// True for a field of any type or content. Together with the spec reader, which wants a usable
// string, it lets the caller spot a field that is present but not understood.
Result<bool> package_json_has_package_manager_field(const fs::path& root,
                                                    std::string_view shown_folder) {
    ZORVEL_TRY_ASSIGN(const std::string content, read_package_json(root));
    ZORVEL_TRY_ASSIGN(const json::Json parsed, parse_package_json(content, shown_folder));
    return parsed.contains("packageManager");
}

// Replaces the file only after the new text has been parsed and the pin found in it. On an earlier
// failure the file is left untouched.
Result<void> write_package_json_package_manager(const fs::path& root, std::string_view value) {
    const fs::path path = root / "package.json";
    ZORVEL_TRY_ASSIGN(const std::string content, read_package_json(root));
    // Only success matters here: the scanner behind with_pin needs a valid object without repeated
    // keys.
    ZORVEL_TRY(parse_package_json(content, {}));
    std::error_code ec;
    const auto permissions = fs::status(path, ec).permissions();
    std::optional<unsigned> mode;
    // The existing permission bits are handed to the write so that the new file can keep them. If
    // they cannot be read, no mode is passed.
    if (!ec)
        mode = static_cast<unsigned>(permissions & fs::perms::mask);
    const std::string pinned = with_pin(content, value);
    // Never write a file that would not read back as the same object with the pin.
    auto reparsed = json::parse(pinned);
    // The order of the tests matters: indexing a missing key on a non-const object would insert a
    // null, so contains runs first.
    if (!reparsed || !reparsed->is_object() || !reparsed->contains("packageManager")
        || (*reparsed)["packageManager"] != json::Json(std::string(value)))
        return fail(ZorvelError::invalid_command(
            "package.json could not be pinned without breaking its layout; set packageManager "
            "by hand"));
    return files::write_file_atomic(path, pinned, mode);
}

Result<SetupPackageManagerPinReport>
pin_package_manager_with_paths(const fs::path& root,
                               std::string_view pin,
                               bool apply,
                               bool force,
                               const std::vector<fs::path>& path_entries,
                               std::string_view shown_folder) {
    // Only a package.json that is not there is asked for; one that cannot be read fails below
    // naming it.
    if (!detail::project_file_exists(root, "package.json"))
        return fail(
            ZorvelError::invalid_command("package.json is required before pinning packageManager"));
    // A malformed pin is refused before detection runs or package.json is read.
    ZORVEL_TRY_ASSIGN(const PackageManagerSpec spec, validate_package_manager_pin(pin));

    SetupPackageManagerPinReport report;
    report.path = display_path(root);
    report.package_json_path = display_path(root / "package.json");
    report.package_manager = spec.manager;
    report.version = spec.version;
    report.package_manager_value = spec.value;
    report.apply = apply;
    report.force = force;
    // Taken before any write. Its list of package files also feeds the conflict and lockfile
    // checks below.
    report.before = detect_setup_with_paths(root, path_entries, shown_folder);

    const std::optional<PackageManagerSpec> existing = package_json_package_manager_spec(root);
    if (existing) {
        report.existing_manager = existing->manager;
        report.existing_requirement = existing->version;
    }
    // Parses package.json strictly, so a broken file or a repeated key fails the call here, with
    // or without apply and force.
    ZORVEL_TRY_ASSIGN(report.package_manager_field_present,
                      package_json_has_package_manager_field(root, shown_folder));

    if (existing && existing->value == spec.value) {
        report.already_pinned = true;
    } else if (!force) {
        if (existing) {
            report.block_reason = "package.json already pins " + existing->manager
                                  + "; pass `force: true` to replace it with " + spec.value;
        } else if (report.package_manager_field_present) {
            // The field exists but did not parse as a spec, for example a number or an unknown
            // manager name.
            report.block_reason = "package.json already has an unsupported packageManager field; "
                                  "pass `force: true` after reviewing it";
        } else if (!package_manager_conflicts(root, report.before.package_files).empty()) {
            // No usable field exists at this point, so a conflict can come only from lockfiles.
            report.block_reason = "conflicting JavaScript package manager metadata exists; resolve "
                                  "it or pass `force: true` after review";
        } else {
            // The first recognised lockfile decides and ends the loop. A tolerated Bun and Yarn
            // pair gets this far: with bun.lock listed before yarn.lock, a yarn pin is blocked and
            // a bun pin is not.
            for (const std::string& file : report.before.package_files) {
                auto manager = js_package_lockfile_manager(file);
                if (!manager)
                    continue;
                if (*manager != spec.manager)
                    report.block_reason = file + " implies " + *manager
                                          + "; pass `force: true` only if you are "
                                            "intentionally migrating to "
                                          + spec.manager;
                break;
            }
        }
        // Derived from the reason, so a blocked report always carries its explanation.
        report.blocked = report.block_reason.has_value();
    }

    // Without apply the call is a preview: the report still says whether the pin would be blocked,
    // but the file is not touched.
    if (!report.already_pinned && !report.blocked && apply) {
        ZORVEL_TRY(write_package_json_package_manager(root, spec.value));
        // Detection runs again because the new field can change the result; changed is set only
        // once the write has succeeded.
        report.after = detect_setup_with_paths(root, path_entries, shown_folder);
        report.changed = true;
    } else {
        // Nothing was written, so the first detection still holds and a second run is not needed.
        report.after = report.before;
    }
    return report;
}

// Same as above, with the path entries taken at the time of the call and used for both detections.
Result<SetupPackageManagerPinReport> pin_package_manager(const fs::path& root,
                                                         std::string_view pin,
                                                         bool apply,
                                                         bool force,
                                                         std::string_view shown_folder) {
    return pin_package_manager_with_paths(
        root, pin, apply, force, current_path_entries(), shown_folder);
}

namespace {

// Both detection results are written in full beside the decision flags, so a reader can compare
// them without running setup again.
constexpr auto k_setup_package_manager_pin_report_fields = std::tuple{
    fields::field("path", &SetupPackageManagerPinReport::path),
    fields::field("package_json_path", &SetupPackageManagerPinReport::package_json_path),
    fields::field("package_manager", &SetupPackageManagerPinReport::package_manager),
    fields::field("version", &SetupPackageManagerPinReport::version),
    fields::field("package_manager_value", &SetupPackageManagerPinReport::package_manager_value),
    fields::field("existing_manager", &SetupPackageManagerPinReport::existing_manager),
    fields::field("existing_requirement", &SetupPackageManagerPinReport::existing_requirement),
    fields::field("package_manager_field_present",
                  &SetupPackageManagerPinReport::package_manager_field_present),
    fields::field("apply", &SetupPackageManagerPinReport::apply),
    fields::field("force", &SetupPackageManagerPinReport::force),
    fields::field("changed", &SetupPackageManagerPinReport::changed),
    fields::field("already_pinned", &SetupPackageManagerPinReport::already_pinned),
    fields::field("blocked", &SetupPackageManagerPinReport::blocked),
    fields::field("block_reason", &SetupPackageManagerPinReport::block_reason),
    fields::field("before", &SetupPackageManagerPinReport::before),
    fields::field("after", &SetupPackageManagerPinReport::after),
    fields::disclosure_flags<SetupPackageManagerPinReport>()};

} // namespace

json::OrderedJson to_json(const SetupPackageManagerPinReport& report) {
    return fields::write(report, k_setup_package_manager_pin_report_fields);
}

} // namespace zorvel::setup
