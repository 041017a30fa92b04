#pragma once
// The receiving end of a sign-in: a listener on 127.0.0.1 at a port the
// system picks, the system browser opened on the authorization address, and
// the one redirect request that comes back to /callback.
#include "account/error.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace br::account {

struct RedirectParams {
    std::optional<std::string> code;
    std::optional<std::string> state;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> iss;
};

// application/x-www-form-urlencoded as browsers read it: '+' is a space,
// bad escapes stay as written, invalid UTF-8 becomes U+FFFD, a name given
// twice keeps its last value.
std::map<std::string, std::string> parse_form_query(std::string_view query);
// The parameters of a request target: its query after the first '?'.
RedirectParams parse_redirect_target(std::string_view target);

// How the sign-in ended, for the page the browser is shown.
enum class Outcome { SignedIn, Cancelled, Failed };
// The page the browser is shown for an outcome.
const std::string& outcome_page(Outcome outcome);

// Opens the address in the system browser; throws AccountError BrowserOpen.
using BrowserOpener = std::function<void(const std::string& url)>;

class RedirectWait {
public:
    virtual ~RedirectWait() = default;
    virtual std::string redirect_uri() const = 0;
    // Opens the browser and waits for the redirect. The browser's request is
    // answered only by `answer`, once the sign-in knows how it ended; a wait
    // dropped unanswered shows the browser the failed page.
    virtual RedirectParams wait(const std::string& authorization_url) = 0;
    virtual void answer(Outcome outcome) = 0;
};

class Redirect {
public:
    virtual ~Redirect() = default;
    virtual std::unique_ptr<RedirectWait> bind() = 0;
};

// The longest wait for the browser: BR_OIDC_WAIT_SECONDS when it is a whole
// number from 1 to 300, else 300 seconds.
std::chrono::seconds redirect_wait_limit();

class LoopbackRedirect : public Redirect {
public:
    LoopbackRedirect(BrowserOpener opener, std::chrono::milliseconds limit)
        : m_opener(std::move(opener)), m_limit(limit) {}
    std::unique_ptr<RedirectWait> bind() override;

private:
    BrowserOpener m_opener;
    std::chrono::milliseconds m_limit;
};

}  // namespace br::account
