#pragma once
// The account as the host offers it: the library's Account, the settings it
// is built from, and the system browser of the shell for its sign-in.
#include "account/account.hpp"

#include <memory>
#include <string>

namespace br {

using account::AccountProfile;
using account::OidcConfig;
using Account = account::Account;

// The sign-in authority: BR_OIDC_AUTHORITY as set, or the built-in one.
std::string oidc_authority();
// The application's client identifier: BR_OIDC_CLIENT_ID as set, or the
// built-in one (this build carries none, so sign-in says it is not set up).
std::string oidc_client_id();

// The account with the real components, opening the sign-in page with xdg-open.
std::shared_ptr<Account> make_account(OidcConfig config);

}  // namespace br
