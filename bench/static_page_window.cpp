// The peer of desktop_paint_bench: the smallest WebKitGTK window (GTK 3, WebKitGTK 4.1) showing
// a static page, with the same paint probe the bench injects into larkspan-desktop. It prints
// "larkspan-test: <line>" for each probe report, as the desktop's test hooks do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs on the GTK main loop for each message the page posts to the handler, and answers with null
// so that the promise the page got from posting resolves. TRUE tells WebKit that the reply is
// dealt with here.
gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    gchar* text = jsc_value_to_string(value);
    std::printf("larkspan-test: %s\n", text);
    // stdout is block-buffered when it goes to a pipe, so without the flush a reader would get the
    // lines late.
    std::fflush(stdout);
    g_free(text);
    JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The null world name means the default script world, the one the page's own scripts use.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, "larkspanTestReport", nullptr);
    // The detail after `::` must equal the registered handler name, or on_report is never called.
    g_signal_connect(manager,
                     "script-message-with-reply-received::larkspanTestReport",
                     G_CALLBACK(on_report),
                     nullptr);
    if (const char* probe = std::getenv("LARKSPAN_DESKTOP_TEST_PROBE")) {
        std::ifstream in(probe, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // Injection at document end means the body is parsed, so the probe can find `#root`. The
        // two null lists leave the script unrestricted by URL.
        WebKitUserScript* script = webkit_user_script_new(text.str().c_str(),
                                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                          nullptr,
                                                          nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    // The view holds its own reference to the manager, so the one from its creation can go.
    g_object_unref(manager);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Larkspan");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    // Loading comes after the handler and script are in place, so the first document already has
    // both. The load itself proceeds once gtk_main runs the loop.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><head><meta charset=\"utf-8\">"
                              "<title>Larkspan</title></head><body><div id=\"root\">"
                              "<h1>Larkspan</h1><p>A static page.</p></div></body></html>",
                              "about:blank");
    gtk_main();
    return 0;
}
