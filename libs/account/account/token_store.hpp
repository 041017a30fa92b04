#pragma once
// Where the refresh token of a signed-in account lives between the calls
// that need it: the desktop's Secret Service keyring, never a file of ours.
#include "account/error.hpp"

#include <optional>
#include <string>

namespace br::account {

// The service attribute of every stored token; distinct from the
// application's identifier.
inline constexpr const char* kTokenService = "com.quelmaridon.brindlemar";

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // Each throws AccountError CredentialStore. A missing entry is no failure:
    // load gives nothing and remove succeeds.
    virtual void save(const std::string& subject, const std::string& refresh_token) = 0;
    virtual std::optional<std::string> load(const std::string& subject) = 0;
    virtual void remove(const std::string& subject) = 0;
};

// libsecret: one item per subject in the default collection, found by the
// attributes service and user.
class CredentialTokenStore : public TokenStore {
public:
    void save(const std::string& subject, const std::string& refresh_token) override;
    std::optional<std::string> load(const std::string& subject) override;
    void remove(const std::string& subject) override;
};

}  // namespace br::account
