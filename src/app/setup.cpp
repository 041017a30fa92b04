/*
 * Brings the host from an empty App to one with its managed states registered. Legacy data is
 * moved first, then logging starts, then the app directory is locked, and only after that are the
 * store and the services opened. App releases states in reverse order of registration, so the
 * order of the `manage` calls is also the shutdown order. A failing step ends setup with its
 * error, and the sentence for the user goes to both the log and the SetupFailure.
 */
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
    // Reads the settings again on each call, so later changes are seen. The callbacks hold `app`
    // by reference and must not run after it is gone.
    host.load_settings = [&app] {
        AppSettings s = load_settings(app);
        return engine::EngineSettings{s.use_dev_engine_file, s.engines_dir};
    };
    host.save_use_dev_engine_file = [&app](bool use) -> Result<void> {
        // Held across load, change and save. Otherwise another writer using this lock could save
        // in between, and its change would be overwritten.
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
    auto dir = app_dir(app);
    if (!dir) {
        std::cerr << "no directory for the log file: " << dir.error().message << std::endl;
        return false;
    }
    auto shell_logs = shell_log_dir();
    // A missing shell log folder is turned into the same Result, so the branch below reports
    // either failure.
    Result<void> installed =
        shell_logs ? install_logging({shell_logs.value(), dir.value() / "logs"}) : Result<void>(shell_logs.error());
    if (!installed) {
        std::cerr << "logging to file is unavailable: " << installed.error().message << std::endl;
        return false;
    }
    return true;
}

void warm_store(App& app, const Dispatcher& dispatcher) {
    dispatcher.invoke(app, "list_matches", Json::object(), [](Reply) {});
}

Result<void> app_setup(App& app) {
    SetupFailure ignored;
    return app_setup(app, ignored);
}

Result<void> app_setup(App& app, SetupFailure& failure) {
    // Runs before there is a logger, so its notes are kept and written out once logging is
    // installed.
    auto notes = migrate_legacy_data(app);
    const bool logging = setup_logging(app);
    // The sentence is filled in every time, but the log file is named only when logging works, so
    // the user is not sent to a log that was not written.
    auto tell = [&](const std::string& sentence) {
        log_error(kTarget, sentence);
        failure.sentence = sentence;
        if (!logging) return;
        if (auto dir = app_dir(app)) failure.log_file = dir.value() / "logs" / "Brindlemar-Desktop.log";
    };
    if (logging) {
        for (const auto& n : notes)
            log(n.level == MigrationNote::Level::Error ? Level::Error : Level::Info, kTarget, n.text);
        log_info(kTarget, std::string("Brindlemar Desktop ") + BuildInfo::current().text());
    }

    // The log and the user get the sentence with its prefix, the caller only the bare reason.
    auto store_unavailable = [&](const std::string& why) {
        tell("the local store is unavailable: " + why);
        return failed(why);
    };
    auto dir = br::app_dir(app);
    if (!dir) return store_unavailable(dir.error().message);
    app.set_app_dir(dir.value());
    // A second host on this directory stops here, before it touches the
    // store or the settings. The lock is registered first so that it is
    // released last, after the store's server has stopped.
    auto lock = AppDirLock::acquire(dir.value());
    if (!lock) {
        tell(lock.error().message);
        return failed(lock.error().message);
    }
    // From here the lock belongs to `app`. If a later step fails, it stays held until the states
    // are released.
    app.manage(std::move(lock).value());
    // Must follow the lock: without it, a temporary file that another running host is still
    // writing could be removed.
    remove_stale_settings_temps(dir.value());
    auto store = Store::try_open(dir.value());
    if (!store) return store_unavailable(store.error().message);
    app.manage(std::move(store).value());
    app.manage(Supervisor::load(engine_host(app)));
    app.manage(peer::PeerState::create());
    app.manage(make_account(OidcConfig{oidc_authority(), oidc_client_id()}));
    app.manage(std::make_shared<SaveGrants>());
    return {};
}

}  // namespace br
