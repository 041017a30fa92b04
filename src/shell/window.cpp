#include "window.hpp"

#include "assets.hpp"
#include "bounded_json.hpp"
#include "build_info.hpp"
#include "logging.hpp"
#include "memory_return.hpp"
#include "page_scripts.hpp"

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace br::shell {

extern const unsigned char kWindowIconPng[];
extern const std::size_t kWindowIconPngSize;

namespace {

// Runs `fn` on the GTK main thread, whatever thread calls this.
void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class WindowEvents : public EventSink {
public:
    explicit WindowEvents(WebKitWebView* view) : m_view(view) { g_object_ref(m_view); }
    ~WindowEvents() override { g_object_unref(m_view); }
    void emit(const std::string& event, const Json& payload) override {
        // Both parts are JSON-encoded (ASCII only), never pasted as text.
        std::string script = "void window.__BRINDLEMAR__?.emit(" + dump_lenient(Json(event), true) + "," +
                             dump_lenient(payload, true) + ")";
        WebKitWebView* view = m_view;
        g_object_ref(view);
        post_to_main([view, script] {
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            g_object_unref(view);
        });
    }

private:
    WebKitWebView* m_view;
};

class GtkDialogs : public NativeDialogs {
public:
    explicit GtkDialogs(GtkWindow* parent) : m_parent(parent) {}
    void open(const Json& options, ReplyFn reply) override { run(options, std::move(reply), false); }
    void save(const Json& options, ReplyFn reply) override { run(options, std::move(reply), true); }

private:
    void run(const Json& o, ReplyFn reply, bool save) {
        const bool directory = !save && o.value("directory", false);
        const bool multiple = !save && o.value("multiple", false);
        std::string title = o.contains("title") && o["title"].is_string() ? o["title"].get<std::string>() : "";
        GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), m_parent, action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(fc, multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (o.contains("defaultPath") && o["defaultPath"].is_string()) {
            std::string p = o["defaultPath"].get<std::string>();
            if (save) {
                auto slash = p.rfind('/');
                if (slash != std::string::npos) {
                    gtk_file_chooser_set_current_folder(fc, p.substr(0, slash).c_str());
                    gtk_file_chooser_set_current_name(fc, p.substr(slash + 1).c_str());
                } else {
                    gtk_file_chooser_set_current_name(fc, p.c_str());
                }
            } else {
                gtk_file_chooser_set_current_folder(fc, p.c_str());
            }
        }
        if (o.contains("filters") && o["filters"].is_array()) {
            for (const auto& f : o["filters"]) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
                for (const auto& ext : f.value("extensions", Json::array()))
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(fc, filter);
            }
        }
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
        Json result = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (multiple) {
                result = Json::array();
                GSList* list = gtk_file_chooser_get_filenames(fc);
                for (GSList* l = list; l; l = l->next) {
                    result.push_back(static_cast<char*>(l->data));
                    g_free(l->data);
                }
                g_slist_free(list);
            } else if (char* name = gtk_file_chooser_get_filename(fc)) {
                result = name;
                g_free(name);
            }
        }
        g_object_unref(chooser);
        reply(Reply::success(result));
    }

    GtkWindow* m_parent;
};

struct Pending {
    std::string name;
    Json args;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::size_t request_bytes;
};

struct Window {
    App* app = nullptr;
    std::unique_ptr<Bridge> bridge;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool setup_done = false;
    std::deque<Pending> waiting;  // calls that arrived before setup returned
    int exit_code = 0;
    AnsweredCalls answered;
    gint64 last_answer = 0;  // monotonic, in microseconds
    guint quiet_check = 0;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* requested = webkit_uri_scheme_request_get_path(request);
    std::string path = assets::request_key(requested ? requested : "/");
    // Decompressed here: WebKit gives a custom scheme's body to the page as
    // it is and does not act on a "Content-Encoding: br" header, so the
    // stored Brotli bytes cannot be handed over as they are.
    auto bytes = assets::get(path);
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* data = new std::string(std::move(*bytes));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data->data(), static_cast<gssize>(data->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "bytes", data, [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(data->size()));
    webkit_uri_scheme_response_set_content_type(response, assets::mime_type(path).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Runs on the GTK thread: nothing here may throw, whatever the reply holds.
// Returns the size of the reply's text.
std::size_t answer(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& r) {
    const std::string envelope = reply_envelope(r, "{\"ok\":true,\"value\":", "{\"ok\":false,\"error\":");
    JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return envelope.size();
}

// A large call gives its memory back once answered; a burst of small ones,
// once a second has passed without an answer.
void note_answered(Window* w, std::size_t request_bytes, std::size_t reply_bytes) {
    if (w->answered.answered(request_bytes, reply_bytes)) return;
    w->last_answer = g_get_monotonic_time();
    if (w->quiet_check) return;
    w->quiet_check = g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Window*>(data);
            if (g_get_monotonic_time() - w->last_answer < G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
            w->quiet_check = 0;
            w->answered.quiet();
            return G_SOURCE_REMOVE;
        },
        w);
}

// `context` is the page's script context the call came from, referenced
// until the reply is made in it. The reply may come from any thread; it is
// always sent on the main one.
void dispatch(Window* w, const std::string& name, Json args, WebKitScriptMessageReply* reply, JSCContext* context,
              std::size_t request_bytes) {
    auto deliver = [w, reply, context, request_bytes](Reply r) {
        post_to_main([w, reply, context, request_bytes, r = std::move(r)]() mutable {
            Reply sent = std::move(r);
            const std::size_t reply_bytes = answer(reply, context, sent);
            sent = Reply{};
            g_object_unref(context);
            webkit_script_message_reply_unref(reply);
            note_answered(w, request_bytes, reply_bytes);
        });
    };
    const char* uri = webkit_web_view_get_uri(w->view);
    w->bridge->call(name, std::move(args), Caller{is_app_uri(uri ? uri : ""), kMainWindow}, deliver);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    char* text = jsc_value_to_json(value, 0);
    const std::size_t request_bytes = text ? std::strlen(text) : 0;
    Json message;
    std::string refused;
    try {
        message = parse_bounded<Json>(text ? text : "null");
    } catch (const JsonTooDeep& e) {
        refused = std::string("the call ") + e.what();
    } catch (const Json::parse_error&) {
    }
    g_free(text);
    if (!refused.empty()) {
        answer(reply, context, Reply::failure(refused));
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
        return TRUE;
    }
    std::string name = message.is_object() && message.contains("cmd") && message["cmd"].is_string()
                           ? message["cmd"].get<std::string>()
                           : "";
    Json args = message.is_object() && message.contains("args") ? std::move(message["args"]) : Json::object();
    message = Json();
    if (!w->setup_done) {
        w->waiting.push_back({name, std::move(args), reply, context, request_bytes});
        return TRUE;
    }
    dispatch(w, name, std::move(args), reply, context, request_bytes);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The view stays on the app's own page: no dropped file, outside link or
    // new window may take it elsewhere.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
        (is_app_uri(uri) || std::string(uri) == "about:blank")) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

bool has_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir))
        if (g_str_has_prefix(name, "renderD")) found = true;
    g_dir_close(dir);
    return found;
}

// Without a GPU render node the only GL here is Mesa's software one, which
// maps the whole of LLVM into each process that starts it (some 20 MiB of
// PSS). The web process needs it; the window's own process does not: the
// page's frames reach it in shared memory, with EGL or without. So, for the
// host alone, GDK is kept off GL and EGL is given no vendor to load.
// libglvnd reads its vendor list once, on the first EGL call, which is made
// here; the environment is then put back, before WebKit starts its
// processes, so they find the GL as they would.
class HostWithoutSoftwareGl {
public:
    HostWithoutSoftwareGl() {
        for (auto& [name, value, saved] : m_vars) {
            if (const char* old = std::getenv(name)) saved = old;
            g_setenv(name, value, TRUE);
        }
    }
    // Also when the display could not be opened and settle() never ran.
    ~HostWithoutSoftwareGl() { restore(); }
    HostWithoutSoftwareGl(const HostWithoutSoftwareGl&) = delete;
    HostWithoutSoftwareGl& operator=(const HostWithoutSoftwareGl&) = delete;

    // After gtk_init: GDK has read its GL setting by then.
    void settle() {
        // Already loaded with WebKit; asking for its client extensions makes
        // libglvnd read the vendor list now.
        if (void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
            using QueryString = const char* (*)(void*, int);
            constexpr int kEglExtensions = 0x3055;
            if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString")))
                query(nullptr, kEglExtensions);
            dlclose(egl);
        }
        restore();
    }

private:
    void restore() {
        if (m_restored) return;
        m_restored = true;
        for (const auto& [name, value, saved] : m_vars) {
            if (saved)
                g_setenv(name, saved->c_str(), TRUE);
            else
                g_unsetenv(name);
        }
    }

    struct Var {
        const char* name;
        const char* value;
        std::optional<std::string> saved;
    };
    Var m_vars[2] = {{"GDK_GL", "disable", std::nullopt},
                     {"__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", std::nullopt}};
    bool m_restored = false;
};

// The 32-pixel icon, made from the page's own drawing when the program is
// built (see CMakeLists.txt). gdk-pixbuf reads PNG itself; asked by type
// name rather than MIME type, it also opens none of its loader modules, so
// no SVG renderer is mapped into the host for the icon.
GdkPixbuf* window_icon() {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, kWindowIconPng, kWindowIconPngSize, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

bool is_app_uri(const std::string& uri) {
    const std::string prefix = std::string(kOrigin) + "/";
    return uri.rfind(prefix, 0) == 0;
}

int run_window(App& app, const Dispatcher& dispatcher, const WindowOptions& options,
               const std::function<std::optional<std::string>(App&)>& setup) {
    // The window's class (WM_CLASS, and the application id under Wayland) is
    // the application identifier, the name of its desktop entry, so the
    // desktop groups the window under that entry and shows its icon.
    g_set_prgname(kIdentifier);
    std::optional<HostWithoutSoftwareGl> without_gl;
    if (!has_render_node()) without_gl.emplace();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << "Failed to setup app: cannot open a display for the main window\n";
        return 101;
    }
    if (without_gl) without_gl->settle();
    gdk_set_program_class(kIdentifier);
    Window w;
    w.app = &app;
    w.bridge = std::make_unique<Bridge>(app, dispatcher, BR_VENDOR_HOST);

    WebKitWebContext* context = webkit_web_context_get_default();
    // One page, all of it from memory: no cache of pages or resources to keep.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const char* source : {kBridgeScript, kLinkScript}) {
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    if (!options.check_script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(options.check_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(content, "script-message-with-reply-received::brindlemar", G_CALLBACK(on_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "brindlemar", nullptr);

    w.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a GPU render node only a software GL is there: compositing with
    // it draws no faster than WebKit's own painting and maps the whole of
    // LLVM into the host and the web process.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // The load is asked for before the window is built and shown: it starts
    // WebKit's web process, the longest step before the page's first frame,
    // while the window is made and mapped. The page's messages are served
    // from the main loop, which runs only once everything below is in place.
    webkit_web_view_load_uri(w.view, (std::string(kOrigin) + "/index.html").c_str());

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), options.width, options.height);
    if (GdkPixbuf* icon = window_icon()) {
        gtk_window_set_icon(GTK_WINDOW(w.window), icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    app.set_events(std::make_shared<WindowEvents>(w.view));
    w.bridge->set_dialogs(std::make_shared<GtkDialogs>(GTK_WINDOW(w.window)));

    // SIGTERM and SIGINT close the main window, as the user would.
    auto close_window = +[](gpointer data) -> gboolean {
        gtk_window_close(GTK_WINDOW(static_cast<Window*>(data)->window));
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, close_window, &w);
    g_unix_signal_add(SIGINT, close_window, &w);

    gtk_widget_show_all(w.window);

    // Setup (the store's server above all) runs off the main loop, so the
    // window and the page come up while it does; the page's calls wait in
    // `waiting` until it has returned, and are then served on the main thread.
    std::thread setting_up([&w, &setup] {
        std::optional<std::string> err;
        try {
            err = setup(*w.app);
        } catch (const std::exception& e) {
            err = e.what();
        }
        post_to_main([&w, err] {
            if (err) {
                std::cerr << "Failed to setup app: error encountered during setup hook: " << *err << std::endl;
                w.exit_code = 101;
                gtk_main_quit();
                return;
            }
            w.setup_done = true;
            while (!w.waiting.empty()) {
                Pending p = std::move(w.waiting.front());
                w.waiting.pop_front();
                dispatch(&w, p.name, std::move(p.args), p.reply, p.context, p.request_bytes);
            }
        });
    });

    gtk_main();
    if (w.quiet_check) g_source_remove(w.quiet_check);
    setting_up.join();
    app.set_events(nullptr);
    for (auto& p : w.waiting) {
        g_object_unref(p.context);
        webkit_script_message_reply_unref(p.reply);
    }
    return w.exit_code;
}

}  // namespace br::shell

// The module's entry, found by name when the binary loads the window.
extern "C" int br_shell_run_window(br::App& app, const br::Dispatcher& dispatcher,
                                   const br::shell::WindowOptions& options,
                                   const std::function<std::optional<std::string>(br::App&)>& setup) {
    return br::shell::run_window(app, dispatcher, options, setup);
}
