#pragma once
// The account's managed state, built at setup with nobody signed in, and
// the settings it is built from. Sign-in itself comes with the account
// service; until then nobody is ever signed in.
#include "command.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace br {

struct OidcConfig {
    std::string authority;
    std::string client_id;
};

// The sign-in authority: BR_OIDC_AUTHORITY as set, or the built-in one.
std::string oidc_authority();
// The application's client identifier: BR_OIDC_CLIENT_ID as set, or the
// built-in one (this build carries none, so sign-in says it is not set up).
std::string oidc_client_id();

class Account {
public:
    explicit Account(OidcConfig config) : m_config(std::move(config)) {}
    static std::shared_ptr<Account> create(OidcConfig config) { return std::make_shared<Account>(std::move(config)); }

    const OidcConfig& config() const { return m_config; }
    // The signed-in profile, or null.
    Json state() const {
        std::lock_guard lock(m_mutex);
        return m_profile ? *m_profile : Json();
    }

private:
    OidcConfig m_config;
    mutable std::mutex m_mutex;
    std::optional<Json> m_profile;
};

}  // namespace br
