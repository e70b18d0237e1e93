/*
 * Builds the WebKitGTK window, serves its asset requests from the application context and carries
 * calls and events between the page and the application. A call travels from WebKit's signal
 * through a guarded callback into JSON parsing and `App::dispatch`, and its answer comes back
 * through a `Responder` that keeps the page's reply open. One heap-allocated `WindowState` is the
 * user data of the bridge callback and also holds the `MainWindow` handed to the caller. The same
 * origin test decides which assets are served, which navigations stay inside, which calls are
 * accepted and which events are sent.
 */
#include "platform/webview.hpp"

#include "platform/bridge_script.hpp"

#include <zorvel/support/fields.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <larkspan/desktop/bridge/bridge.hpp>
#include <larkspan/desktop/bridge/command_guard.hpp>
#include <larkspan/desktop/embedded/app_config.hpp>
#include <larkspan/desktop/embedded/plugins.hpp>

namespace larkspan::desktop::platform {

using zorvel::json::Json;

bool is_app_origin_uri(std::string_view uri) {
    if (!uri.starts_with(k_app_origin))
        return false;
    const std::string_view rest = uri.substr(k_app_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

// Signal handlers keep this address as their user data and the returned `MainWindow` lies inside
// it, so it must stay in place for as long as either is used.
struct WindowState {
    App* app = nullptr;
    MainWindow window;
};

void serve_unguarded(WebKitURISchemeRequest* request, gpointer data);

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    // A false result means the guarded call did not complete. The request is then finished with an
    // error, as the page would otherwise wait for an answer that does not come.
    const bool served = guard_callback("asset request", [&] { serve_unguarded(request, data); });
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset request failed");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void serve_unguarded(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const AppContext*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin_uri(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const AssetResponse response = serve_asset(context->assets, uri.substr(k_app_origin.size()));
    // `g_bytes_new` copies the body. WebKit may read the stream after this function has returned,
    // when `response` is already gone.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, reply);
    // WebKit holds its own references by now, so these calls give up only the local ones.
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The page's answer to one bridge call. The page decides its calm states and its words from
// `reason` (left out when the failure has none), never from the text.
struct BridgeAnswer {
    bool ok = false;
    std::string value;
    std::optional<std::string> reason;
};

// In the sorted order `Json` writes.
constexpr auto k_bridge_answer_fields =
    std::tuple{zorvel::fields::field("ok", &BridgeAnswer::ok),
               zorvel::fields::field_or_absent("reason", &BridgeAnswer::reason),
               zorvel::fields::field("value", &BridgeAnswer::value)};

// Holds the page's pending reply until the command answers, on the main loop.
struct PendingReply {
    // Both pointers are counted references taken by hand. Sending the answer releases them, so it
    // may happen only once for each message.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
};

void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

gboolean on_bridge_message(WebKitUserContentManager*,
                           JSCValue* value,
                           WebKitScriptMessageReply* reply,
                           gpointer data) {
    // TRUE tells WebKit that the message is handled here; the reply itself may follow later,
    // through the reference taken by the handler.
    guard_callback("bridge message", [&] { handle_bridge_message(value, reply, data); });
    return TRUE;
}

void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    // Shared, so that copies of the responder's function refer to the same reply.
    auto pending = std::make_shared<PendingReply>();
    // A command may answer long after this signal has returned, so the reply and its script
    // context each need a reference of their own.
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The answer goes out as one JSON string. A success with the text `{}` becomes
    // `{"ok":true,"value":"{}"}`: the result stays a string inside the envelope, and `reason`
    // appears only when the failure has a wire name.
    Responder responder([pending](bool ok, std::string text, FailureReason reason) {
        BridgeAnswer envelope{ok, std::move(text), std::nullopt};
        if (const auto name = failure_reason_wire_name(reason))
            envelope.reason = std::string(*name);
        const std::string encoded = zorvel::json::dump_compact(
            zorvel::fields::write<Json>(envelope, k_bridge_answer_fields));
        JSCValue* answer = jsc_value_new_string(pending->context, encoded.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
    });

    // Only the app's own page in the window's top frame may call in.
    const gchar* page = webkit_web_view_get_uri(state->window.view);
    // The responder already exists at this point, so a refusal reaches the page as an ordinary
    // failed answer. A view that has no address yet is refused like a foreign page.
    if (page == nullptr || !is_app_origin_uri(page) || !jsc_value_is_string(value)) {
        responder.reject("the desktop bridge only answers the app's own page");
        return;
    }
    gchar* raw = jsc_value_to_string(value);
    auto message = zorvel::json::parse(raw);
    g_free(raw);
    // The order of the tests matters: `name` is indexed only once the message is known to have
    // parsed, to be an object and to contain it.
    if (!message || !message->is_object() || !message->contains("name")
        || !(*message)["name"].is_string()) {
        responder.reject("malformed bridge message");
        return;
    }
    std::string name = (*message)["name"].get<std::string>();
    Payload payload = Json::object();
    // The arguments travel as text inside the message. An `args` of `{"a":1}` becomes that object,
    // the text `abc` does not parse and is passed on as raw bytes, and a missing or non-string
    // `args` leaves the empty object.
    if (const auto args = message->find("args"); args != message->end() && args->is_string()) {
        auto parsed = zorvel::json::parse(args->get<std::string>());
        if (parsed)
            payload = std::move(*parsed);
        else
            payload = RawBytes{args->get<std::string>()};
    }
    // The responder moves along with the call, so from here on the answer is up to the command.
    state->app->dispatch(Invocation{std::move(name), std::move(payload), std::move(responder)});
}

bool opens_externally(const std::string& uri) {
    return opener_url_allowed(uri);
}

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// A navigation the policy could not decide is refused.
gboolean on_decide_policy(WebKitWebView*,
                          WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type,
                          gpointer) {
    gboolean handled = FALSE;
    if (!guard_callback("navigation policy", [&] { handled = decide_policy(decision, type); })) {
        // The refusal needs TRUE beside it: FALSE would hand the decision on to WebKit's default
        // handling.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return handled;
}

// The result says whether the decision was settled here. FALSE leaves it to WebKit, and TRUE
// follows a call to use or ignore it.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Must come before the cast below, since a response decision is not a navigation decision. The
    // other two types, navigation and new window, both are.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    // The type is tested along with the address, so a new window is refused even for a page on the
    // app's own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
        && (is_app_origin_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Leaving the app's origin, or a new window: refused; a link the user followed to an
    // http(s), mailto or tel address opens in the system's handler instead.
    if (webkit_navigation_action_is_user_gesture(action) && opens_externally(uri)) {
        // A failed launch is dropped without a message, because the view refuses the navigation
        // whether or not another program opens the link.
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            g_clear_error(&error);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null tells WebKit that no view was made, so a script's request for a new window opens
// nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

#if defined(LARKSPAN_DESKTOP_TEST_HOOKS)
// Prints each report as one prefixed line on standard output and flushes it, so that a process
// reading through a pipe gets it at once. The null reply lets the page's pending promise settle.
gboolean on_test_report(WebKitUserContentManager*,
                        JSCValue* value,
                        WebKitScriptMessageReply* reply,
                        gpointer) {
    gchar* text = jsc_value_to_string(value);
    std::printf("larkspan-test: %s\n", text);
    std::fflush(stdout);
    g_free(text);
    JSCValue* done = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, done);
    g_object_unref(done);
    return TRUE;
}

// WebKitWebDriver's session drives the one main view.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    // Read when the session asks, not when the signal is connected: the view is created after
    // `create_main_window` has connected the automation handler.
    return static_cast<WindowState*>(data)->window.view;
}

// Names the application to the driver and passes the same `WindowState` on to the handler that
// supplies the view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(k_product_name).c_str());
    webkit_application_info_set_version(info, 0, 1, 7);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// Adds the script file named by the environment to the page's top frame at the end of the
// document. An unset or empty variable adds nothing.
void add_test_probe(WebKitUserContentManager* manager) {
    const char* probe = std::getenv("LARKSPAN_DESKTOP_TEST_PROBE");
    if (probe == nullptr || *probe == '\0')
        return;
    std::ifstream in(probe, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, "larkspanTestReport", nullptr);
    // The part after `::` selects the handler by name and must match the name registered just
    // above.
    g_signal_connect(manager,
                     "script-message-with-reply-received::larkspanTestReport",
                     G_CALLBACK(on_test_report),
                     nullptr);
    WebKitUserScript* script = webkit_user_script_new(text.str().c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                      nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}
#endif

} // namespace

// The error-code overloads keep a missing or unreadable `/dev/dri` from throwing: the loop ends
// and the answer is false. `renderD128` counts as a render node, `card0` does not.
bool has_gpu_render_node() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/dev/dri", ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

// The last argument 0 makes `setenv` keep a value that is already there.
// `WEBKIT_FORCE_COMPOSITING_MODE` is tested for presence only, so even an empty value leaves the
// two GL variables alone.
void prefer_cpu_rasterising_without_gpu() {
    if (has_gpu_render_node())
        return;
    ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    // Drawn without compositing, nothing in the window uses GL, yet GTK opens GLX at start
    // only to pick a visual, loading the software GL driver, and the GL driver WebKit still
    // opens makes a shader cache in each new HOME that nothing fills: neither is done.
    if (std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") == nullptr) {
        ::setenv("GDK_GL", "disable", 0);
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
}

namespace {

// Without a GPU, compositing runs on GL emulated by the CPU, whose shaders are compiled on
// first use and cached per HOME: seconds on a first start. Pages are drawn on the CPU
// instead, unless the environment asks WebKit to composite.
void draw_without_compositing_on_cpu_only(WebKitWebView* view) {
    // These are the same two conditions under which `prefer_cpu_rasterising_without_gpu` turns GL
    // off. They must change together, or a view could try to composite in a process where GTK has
    // GL disabled.
    if (has_gpu_render_node() || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr)
        return;
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Shared by the idle callback and the timeout. Whichever runs first sets `done`, and the other
// then does nothing; a `handler` of 0 means that no signal is connected.
struct AfterFirstPaint {
    std::function<void()> work;
    bool done = false;
    gulong handler = 0;
    WebKitWebView* view = nullptr;
};

gboolean run_after_first_paint_now(gpointer data) {
    auto* job = static_cast<AfterFirstPaint*>(data);
    if (!job->done) {
        // Set before the work runs, so that a main loop nested inside the work cannot start it a
        // second time.
        job->done = true;
        // Without this, each later page load would queue the callback again.
        if (job->handler != 0)
            g_signal_handler_disconnect(job->view, job->handler);
        job->handler = 0;
        // Moved into a local so that whatever the function captured is released on return,
        // although the job itself stays allocated.
        auto work = std::move(job->work);
        (void)guard_callback("after first paint", [&] { work(); });
    }
    return G_SOURCE_REMOVE;
}

void on_first_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Earlier load events are passed over. The low priority lets pending redraws and input go
    // ahead of the work.
    if (event == WEBKIT_LOAD_FINISHED)
        g_idle_add_full(G_PRIORITY_LOW, &run_after_first_paint_now, data, nullptr);
}

} // namespace

void run_after_first_paint(MainWindow& window, std::function<void()> work) {
    // Lives as long as the process: the timeout below may fire after the idle has run.
    auto* job = new AfterFirstPaint{.work = std::move(work), .view = window.view};
    if (window.view != nullptr)
        job->handler =
            g_signal_connect(window.view, "load-changed", G_CALLBACK(on_first_load_changed), job);
    // If the page finishes after one second, the idle callback does the work and this one finds
    // `done` set at five. If there is no view or the load hangs, the work runs from here.
    g_timeout_add_seconds(5, &run_after_first_paint_now, job);
}

// The scheme, the bridge handler and the injected script are all in place before the view exists,
// and the first load comes last, so the first page already finds its assets and its bridge.
MainWindow* create_main_window(App& app) {
    auto* state = new WindowState{.app = &app, .window = {}};

    const std::string scheme(k_app_scheme);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory",
        (std::string(g_get_user_data_dir()) + "/" + std::string(k_app_identifier)).c_str(),
        "base-cache-directory",
        (std::string(g_get_user_cache_dir()) + "/" + std::string(k_app_identifier)).c_str(),
        nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The context is borrowed, with no destroy callback, so it must outlive the web context. The
    // cast only fits the C signature; `serve_unguarded` turns the pointer back into a const one.
    webkit_web_context_register_uri_scheme(web_context,
                                           scheme.c_str(),
                                           &serve_request,
                                           const_cast<AppContext*>(&app.context()),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // WebKit gives a custom scheme neither property by itself. Secure keeps its content from
    // counting as mixed content, and CORS-enabled allows CORS requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#if defined(LARKSPAN_DESKTOP_TEST_HOOKS)
    if (app.automation()) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(
            web_context, "automation-started", G_CALLBACK(on_automation_started), state);
    }
#endif

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(k_bridge_handler).c_str(), nullptr);
    // The name after `::` is written out here and must equal `k_bridge_handler`, or the page's
    // calls would reach no callback.
    g_signal_connect(manager,
                     "script-message-with-reply-received::larkspanBridge",
                     G_CALLBACK(on_bridge_message),
                     state);
    // The pattern limits the bridge script to pages of the app's origin. Injection at document
    // start makes the bridge available before the page's own scripts run.
    const std::string allow = std::string(k_app_origin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(std::string(k_bridge_script).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      allow_list,
                                                      nullptr);
    webkit_user_content_manager_add_script(manager, bridge);
    webkit_user_script_unref(bridge);
#if defined(LARKSPAN_DESKTOP_TEST_HOOKS)
    add_test_probe(manager);
#endif

    // The context, the content manager and the automation flag can be set only at construction, so
    // the view is made through `g_object_new`.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                              "web-context",
                                              web_context,
                                              "user-content-manager",
                                              manager,
                                              "is-controlled-by-automation",
                                              app.automation() ? TRUE : FALSE,
                                              nullptr));
    // The view now holds its own references to both objects.
    g_object_unref(manager);
    g_object_unref(web_context);
    draw_without_compositing_on_cpu_only(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
    g_signal_connect(view, "create", G_CALLBACK(on_create), state);

    GtkWidget* window = gtk_application_window_new(app.gtk());
    gtk_window_set_title(GTK_WINDOW(window), std::string(k_product_name).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    GdkGeometry hints{};
    // With `GDK_HINT_MIN_SIZE` only the minimum fields are read: the window opens at 1180 by 760
    // and can be shrunk to 900 by 640.
    hints.min_width = 900;
    hints.min_height = 640;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    // Filled before the load starts, because the bridge handler reads the view from here to check
    // the page's address.
    state->window.window = window;
    state->window.view = WEBKIT_WEB_VIEW(view);
    webkit_web_view_load_uri(state->window.view,
                             (std::string(k_app_origin) + "/index.html").c_str());
    return &state->window;
}

// An event is dropped, not queued, when there is no view or it shows a page of another origin.
void emit_to_page(MainWindow& window, std::string_view event, const std::string& payload_json) {
    if (window.view == nullptr)
        return;
    const gchar* page = webkit_web_view_get_uri(window.view);
    if (page == nullptr || !is_app_origin_uri(page))
        return;
    // The `&&` skips the call when the page has no bridge object. Both arguments are encoded as
    // JSON strings, so the event `tick` with the payload `{"n":1}` becomes
    // `__emit("tick","{\"n\":1}")` and the page receives text, not an object.
    const std::string script = "window.__LARKSPAN_BRIDGE__&&window.__LARKSPAN_BRIDGE__.__emit("
                               + zorvel::json::dump_compact(Json(std::string(event))) + ","
                               + zorvel::json::dump_compact(Json(payload_json)) + ");";
    // The length -1 means the script is null-terminated. With no callback given, the result and
    // any script error are discarded.
    webkit_web_view_evaluate_javascript(
        window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace larkspan::desktop::platform
