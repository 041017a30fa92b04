// The host's entry: the window, or with --preview the page and the command
// bridge on 127.0.0.1 for browsers.
#include "commands.hpp"
#include "dispatcher.hpp"
#include "memory_return.hpp"
#include "preview_server.hpp"
#include "preview_token.hpp"
#include "setup.hpp"
#include "stand_in_dialogs.hpp"
#include "window.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

br::PreviewServer* g_preview = nullptr;

int run_preview(br::App& app, const br::Dispatcher& dispatcher, int port, const std::string& save_dialog_dir) {
    br::shell::Bridge bridge(app, dispatcher, BR_VENDOR_HOST);
    if (!save_dialog_dir.empty()) bridge.set_dialogs(std::make_shared<br::shell::StandInDialogs>(save_dialog_dir));
    // Tests and scripts name the token; otherwise each run has its own.
    const char* given = std::getenv("BR_PREVIEW_TOKEN");
    std::string token = given && *given ? given : br::new_preview_token();
    br::PreviewServer server(app, bridge, port, token);
    if (server.port() < 0) {
        std::cerr << "Failed to setup app: " << server.error() << std::endl;
        return 101;
    }
    // The page is served while setup runs, so the browser loads it while
    // the store comes up; its commands wait until setup has returned.
    bridge.hold();
    std::thread serving([&server] { server.serve(); });
    std::cout << "Brindlemar Desktop preview at http://127.0.0.1:" << server.port() << "/?token=" << token << std::endl;
    if (auto setup = br::app_setup(app); !setup) {
        std::cerr << "Failed to setup app: error encountered during setup hook: " << setup.error().message << std::endl;
        std::cout.flush();
        std::_Exit(101);  // held calls are never answered: no command runs after a failed setup
    }
    bridge.open();
    g_preview = &server;
    // SIGTERM and SIGINT stop the server; the handler only writes to a pipe
    // that a plain thread watches, since a handler may do little else.
    static int wake[2];
    if (pipe(wake) != 0) return 101;
    struct sigaction action {};
    action.sa_handler = [](int) {
        char c = 1;
        [[maybe_unused]] auto n = write(wake[1], &c, 1);
    };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::thread([] {
        char c;
        while (read(wake[0], &c, 1) < 0 && errno == EINTR) {
        }
        g_preview->stop();
    }).detach();
    br::warm_store(app, dispatcher);
    serving.join();
    g_preview = nullptr;
    return 0;
}

#ifndef BR_WINDOW_MODULE_FROM_EXE
#define BR_WINDOW_MODULE_FROM_EXE ""
#endif

// Loads the window module and runs the window. A built tree has the module
// beside the binary; an installed one in its private library folder.
int run_window(br::App& app, const br::Dispatcher& dispatcher, const br::shell::WindowOptions& options) {
    // Setup starts before GTK and WebKit are even loaded: the store's server
    // comes up while the window is made and the page loads. The window asks
    // for the outcome off its main loop; once it is out, the same thread warms
    // the store for the home screen while the page is still loading.
    auto failure = std::make_shared<br::SetupFailure>();
    auto outcome = std::make_shared<std::promise<br::Result<void>>>();
    auto started = std::make_shared<std::future<br::Result<void>>>(outcome->get_future());
    std::jthread setting_up([&app, &dispatcher, failure, outcome] {
        bool ok = false;
        try {
            auto done = br::app_setup(app, *failure);
            ok = static_cast<bool>(done);
            outcome->set_value(std::move(done));
        } catch (...) {
            outcome->set_exception(std::current_exception());
        }
        if (ok) br::warm_store(app, dispatcher);
    });
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto dir = ec ? std::filesystem::path(".") : self.parent_path();
    auto module = dir / br::shell::kWindowModule;
    if (*BR_WINDOW_MODULE_FROM_EXE && !std::filesystem::exists(module, ec))
        module = (dir / BR_WINDOW_MODULE_FROM_EXE / br::shell::kWindowModule).lexically_normal();
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry =
        handle ? reinterpret_cast<br::shell::RunWindowEntry>(dlsym(handle, br::shell::kRunWindowSymbol)) : nullptr;
    if (!entry) {
        const char* why = dlerror();
        std::cerr << "Failed to setup app: cannot load the window from " << module.string() << ": "
                  << (why ? why : "no entry point") << std::endl;
        return 101;
    }
    // A failed setup is shown in a message before the process ends; the
    // window alone would stay black and close. BR_FAILURE_DIALOG=no-wait
    // shows it without waiting for it to be closed, for runs nobody watches.
    using ShowFailure = void (*)(const char*, const char*);
    auto show = reinterpret_cast<ShowFailure>(dlsym(handle, "br_shell_show_failure"));
    // The window waits for setup off its main loop; the message is shown on
    // this thread once the window's loop has ended.
    std::optional<std::string> err;
    auto setup = [started, &err](br::App&) {
        if (auto done = started->get(); !done) err = done.error().message;
        return err;
    };
    // Never unloaded: GTK and WebKit cannot be.
    int code = entry(app, dispatcher, options, setup);
    if (err && show) {
        std::string details = failure->sentence.empty() ? *err : failure->sentence;
        details += failure->log_file.empty() ? "\n\nNothing could be written to a log file."
                                             : "\n\nThe log is in " + failure->log_file.string();
        show("Brindlemar Desktop cannot start", details.c_str());
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: what a large call or a grading leaves is then given back whole.
    br::share_one_heap();
    // A dead engine or peer must never take the host down with it.
    std::signal(SIGPIPE, SIG_IGN);

    bool preview = false;
    int port = 8787;
    std::string save_dialog_dir;
    std::string check_script;
    // --check-script FILE is for the window checks only and is left out of the usage.
    const char* usage = "usage: brindlemar-desktop [--preview [--port N] [--save-dialog-dir DIR]]\n";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--preview") {
            preview = true;
        } else if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--save-dialog-dir" && i + 1 < argc) {
            save_dialog_dir = argv[++i];
        } else if (a == "--check-script" && i + 1 < argc) {
            check_script = argv[++i];
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    // The stand-in dialog answers without asking anyone: never in the window.
    if (!save_dialog_dir.empty() && !preview) {
        std::cerr << "--save-dialog-dir works only with --preview\n" << usage;
        return 2;
    }
    // The window checks drive the page from a script of their own, so that a real key press reaches a
    // control they did not have to find by its place on the screen.
    br::shell::WindowOptions window_options;
    if (!check_script.empty()) {
        if (preview) {
            std::cerr << "--check-script works only in the window\n" << usage;
            return 2;
        }
        std::ifstream in(check_script, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in || text.str().empty()) {
            std::cerr << "cannot read the check script " << check_script << "\n";
            return 2;
        }
        window_options.check_script = text.str();
    }

    br::Dispatcher dispatcher;
    br::register_commands(dispatcher);
    int code;
    {
        br::App app;
        code =
            preview ? run_preview(app, dispatcher, port, save_dialog_dir) : run_window(app, dispatcher, window_options);
        // Leaving this scope releases the states in reverse order: the
        // database server and the engine processes end before we do.
    }
    std::cout.flush();
    std::_Exit(code);
}
