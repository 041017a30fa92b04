#include "setup.hpp"

#include "account.hpp"
#include "app_dir.hpp"
#include "build_info.hpp"
#include "supervisor.hpp"
#include "logging.hpp"
#include "peer.hpp"
#include "save_grants.hpp"
#include "settings.hpp"
#include "store.hpp"

#include <iostream>

namespace br {

namespace {

constexpr const char* kTarget = "brindlemar_desktop_lib";

// The settings and folders the engine runner reads, from the settings file.
engine::EngineHost engine_host(App& app) {
    engine::EngineHost host;
    host.load_settings = [&app] {
        AppSettings s = load_settings(app);
        return engine::EngineSettings{s.use_dev_engine_file, s.engines_dir};
    };
    host.save_use_dev_engine_file = [&app](bool use) -> std::optional<std::string> {
        std::lock_guard lock(settings_lock());
        AppSettings s = load_settings(app);
        s.use_dev_engine_file = use;
        return save_settings(app, s);
    };
    host.local_data_dir = [] { return local_data_dir(); };
    return host;
}

}  // namespace

std::string oidc_authority() {
    if (auto v = env_text("BR_OIDC_AUTHORITY", false)) return *v;
    return "https://login." BR_VENDOR_HOST;
}

std::string oidc_client_id() {
    if (auto v = env_text("BR_OIDC_CLIENT_ID", false)) return *v;
    return "";
}

bool setup_logging(const App& app) {
    std::filesystem::path logs;
    try {
        logs = app_dir(app) / "logs";
    } catch (const Failure& f) {
        std::cerr << "no directory for the log file: " << f.what() << std::endl;
        return false;
    }
    std::optional<std::string> err;
    try {
        err = install_logging({shell_log_dir(), logs});
    } catch (const Failure& f) {
        err = f.what();
    }
    if (err) {
        std::cerr << "logging to file is unavailable: " << *err << std::endl;
        return false;
    }
    return true;
}

std::optional<std::string> app_setup(App& app) {
    SetupFailure ignored;
    return app_setup(app, ignored);
}

std::optional<std::string> app_setup(App& app, SetupFailure& failure) {
    auto notes = migrate_legacy_data(app);
    const bool logging = setup_logging(app);
    auto failed = [&](const std::string& sentence) {
        log_error(kTarget, sentence);
        failure.sentence = sentence;
        if (!logging) return;
        try {
            failure.log_file = app_dir(app) / "logs" / "Brindlemar-Desktop.log";
        } catch (const Failure&) {
        }
    };
    if (logging) {
        for (const auto& n : notes)
            log(n.level == MigrationNote::Level::Error ? Level::Error : Level::Info, kTarget, n.text);
        log_info(kTarget, std::string("Brindlemar Desktop ") + BuildInfo::current().text());
    }

    std::shared_ptr<Store> store;
    try {
        std::filesystem::path dir = br::app_dir(app);
        app.set_app_dir(dir);
        // A second host on this directory stops here, before it touches the
        // store or the settings. The lock is registered first so that it is
        // released last, after the store's server has stopped.
        try {
            app.manage(AppDirLock::acquire(dir));
        } catch (const Failure& f) {
            failed(f.what());
            return std::string(f.what());
        }
        remove_stale_settings_temps(dir);
        store = Store::open(dir);
    } catch (const Failure& f) {
        failed(std::string("the local store is unavailable: ") + f.what());
        return std::string(f.what());
    }
    app.manage(store);
    app.manage(Supervisor::load(engine_host(app)));
    app.manage(peer::PeerState::create());
    app.manage(make_account(OidcConfig{oidc_authority(), oidc_client_id()}));
    app.manage(std::make_shared<SaveGrants>());
    return std::nullopt;
}

}  // namespace br
