#pragma once
// The one error of every account operation. Each kind has a fixed message;
// the payload, where the kind has one, is written into it. The messages are
// also the texts the account commands give the page.
#include <stdexcept>
#include <string>

namespace br::account {

enum class ErrorKind {
    Unreachable,
    ServerStatus,
    BadResponse,
    BadAuthorizationEndpoint,
    Listener,
    BrowserDenied,
    MissingCode,
    StateMismatch,
    SubjectMismatch,
    NoRefreshToken,
    NoIdToken,
    NotJwt,
    IdTokenBase64,
    IdTokenJson,
    IdTokenUnverified,
    BrowserOpen,
    TimedOut,
    NotSignedIn,
    CredentialStore,
};

class AccountError : public std::runtime_error {
public:
    explicit AccountError(ErrorKind kind, const std::string& payload = {});
    // A reply outside 200-299: the status and the body, cut to 500 characters.
    static AccountError server_status(long status, const std::string& body);

    ErrorKind kind() const { return m_kind; }
    // The server's status and body, for a ServerStatus error.
    long status() const { return m_status; }
    const std::string& body() const { return m_body; }

private:
    ErrorKind m_kind;
    long m_status = 0;
    std::string m_body;
};

}  // namespace br::account
