#include "platform/plugins.hpp"

#include <zorvel/support/files.hpp>
#include <zorvel/support/process.hpp>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>

namespace larkspan::desktop::platform {

zorvel::Result<void> SingleInstancePlugin::init(App& app) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app.gtk()), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return zorvel::fail(
            zorvel::ZorvelError::invalid_command("single instance registration failed: " + text));
    }
    if (g_application_get_is_remote(G_APPLICATION(app.gtk())))
        app.exit_before_loop(0);
    return {};
}

zorvel::Result<void> DeepLinkPlugin::init(App&) {
    return {};
}

std::optional<std::string> DeepLinkPlugin::take_args(const std::vector<std::string>& argv) {
    auto link = deep_link_from_args(argv);
    if (link) {
        std::lock_guard guard(lock_);
        current_ = std::vector<std::string>{*link};
    }
    return link;
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
    std::lock_guard guard(lock_);
    return current_;
}

namespace {

// Desktop-entry quoting for the Exec key: quote when needed, escape the reserved chars.
std::string exec_quote(const std::string& path) {
    if (path.find_first_of(" \t\"'\\$`") == std::string::npos)
        return path;
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

} // namespace

zorvel::Result<void> DeepLinkPlugin::register_all() {
    std::error_code ec;
    const std::filesystem::path self = "/proc/self/exe";
    const auto exe = std::filesystem::read_symlink(self, ec);
    if (ec)
        return zorvel::fail(zorvel::ZorvelError::io(self, ec));
    const std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return zorvel::fail(zorvel::ZorvelError::io(dir, ec));
    const std::string scheme(k_deep_link_scheme);
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Larkspan\n"
                        "Exec="
                        + exec_quote(exe.string())
                        + " %u\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/"
                        + scheme + ";\n";
    const std::string file_name = std::string(k_app_identifier) + ".handler.desktop";
    // An entry already as it would be written needs neither the write nor the MIME refresh.
    if (zorvel::files::read_file(dir / file_name).value_or(std::string()) == entry)
        return {};
    ZORVEL_TRY(zorvel::files::write_file_atomic(dir / file_name, entry));
    changed_entry_dir_ = dir;
    return {};
}

void DeepLinkPlugin::refresh_mime_cache() {
    if (!changed_entry_dir_)
        return;
    const std::filesystem::path dir = *std::exchange(changed_entry_dir_, std::nullopt);
    // Best effort: desktops without the tool still read the entry.
    const char* path_value = std::getenv("PATH");
    if (auto tool = zorvel::process::find_executable("update-desktop-database",
                                                     path_value != nullptr ? path_value : "")) {
        auto refreshed = zorvel::process::run(
            {.argv = {tool->string(), dir.string()}, .timeout = std::chrono::milliseconds(5000)});
        (void)refreshed;
    }
}

} // namespace larkspan::desktop::platform
