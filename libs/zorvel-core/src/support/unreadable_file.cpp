#include <zorvel/support/secret_text.hpp>
#include <zorvel/support/text.hpp>
#include <zorvel/support/unreadable_file.hpp>

namespace zorvel {

namespace {

enum class ReasonFrom { parser, reader };

// A parser may quote what it read: its reason passes the one screen of quoted outside text
// (secret-looking text redacted, local paths hidden, one short line). A reader's refusal is
// this system's own sentence, screened where it was made, and stays whole.
std::string sentence(std::string_view file, std::string_view reason, ReasonFrom from) {
    std::string shown = from == ReasonFrom::parser
                            ? secrets::shown_text(text::trim(reason))
                            : text::replace_control_characters(text::trim(reason), "?");
    if (shown.empty())
        shown = "it does not read as the file it must be";
    return "could not be read: `" + text::replace_control_characters(file, "?") + "`: " + shown;
}

} // namespace

std::string workspace_file_name(std::string_view folder, std::string_view file) {
    std::string shown(folder);
    while (!shown.empty() && shown.back() == '/')
        shown.pop_back();
    if (shown.empty() || shown == ".")
        return std::string(file);
    return shown + "/" + std::string(file);
}

ZorvelError unreadable_file(std::string_view file, std::string_view reason) {
    return ZorvelError::io(sentence(file, reason, ReasonFrom::parser));
}

ZorvelError unreadable_file(std::string_view file, const ZorvelError& cause) {
    // A parser's failure keeps its kind; the reader's refusals are I/O.
    switch (cause.kind()) {
    case ErrorKind::Yaml:
    case ErrorKind::Json:
        return cause.with_text(sentence(file, cause.text(), ReasonFrom::parser));
    case ErrorKind::Io:
        return cause.with_text(sentence(file, cause.text(), ReasonFrom::reader));
    default:
        return ZorvelError::io(sentence(file, cause.text(), ReasonFrom::parser));
    }
}

} // namespace zorvel
