/*
 * Turns an error kind and its payload into the sentence the user reads, and builds the special
 * error that carries a server's status and body. Both ways go through the constructor, which
 * repairs the payload's UTF-8 before it is put into the sentence. server_status also repairs and
 * shortens the body first, so the message and the stored body agree.
 */
#include "account/error.hpp"

#include "utf8.hpp"

namespace br::account {

namespace {

// `p` is used only by the kinds whose sentence has room for it; others, such as StateMismatch and
// NotSignedIn, drop it. There is no default case, so a compiler can warn when a new kind has no
// sentence.
std::string message(ErrorKind kind, const std::string& p) {
    switch (kind) {
        case ErrorKind::Unreachable: return "could not reach the sign-in server (" + p + ")";
        case ErrorKind::ServerStatus: return "the sign-in server returned " + p;
        case ErrorKind::BadResponse:
            return "the sign-in server's response was not the JSON this app expected (" + p + ")";
        case ErrorKind::BadAuthorizationEndpoint:
            return "the sign-in server's authorization endpoint is not a valid URL: '" + p + "'";
        case ErrorKind::Listener: return "could not open the loopback redirect listener (" + p + ")";
        case ErrorKind::BrowserDenied: return "the browser did not complete sign-in (" + p + ")";
        case ErrorKind::MissingCode: return "the sign-in redirect did not include an authorization code";
        case ErrorKind::StateMismatch:
            return "the sign-in redirect's state did not match the one this app sent — refusing to continue";
        case ErrorKind::SubjectMismatch:
            return "the profile the sign-in server returned is for a different account than the ID token — refusing "
                   "to continue";
        case ErrorKind::NoRefreshToken: return "the sign-in server did not issue a refresh token";
        case ErrorKind::NoIdToken: return "the sign-in server's token response did not include an ID token";
        case ErrorKind::NotJwt: return "the ID token is not a JWT (expected three '.'-separated segments)";
        case ErrorKind::IdTokenBase64: return "the ID token payload is not valid base64url (" + p + ")";
        case ErrorKind::IdTokenJson: return "the ID token payload is not valid JSON (" + p + ")";
        case ErrorKind::IdTokenUnverified: return "the ID token did not verify (" + p + ")";
        case ErrorKind::BrowserOpen: return "could not open the system browser (" + p + ")";
        case ErrorKind::TimedOut:
            return "sign-in timed out waiting for the browser to return — the browser may not have opened, or the "
                   "sign-in was left unfinished. Try signing in again.";
        case ErrorKind::NotSignedIn: return "not signed in";
        case ErrorKind::CredentialStore: return "the OS credential store rejected the request (" + p + ")";
    }
    // Reached only by a value outside the listed kinds.
    return p;
}

// Cuts at a character boundary so that the message stays UTF-8.
std::string first_characters(const std::string& s, std::size_t count) {
    // `i` counts bytes and `n` characters. A byte of the form 10xxxxxx continues the character
    // before it, so a two-byte character moves `i` by two and `n` by one.
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < count; ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

}  // namespace

// A payload may quote the server's bytes (its page, or the parser's view of a
// document that is not UTF-8): they are shown as U+FFFD, so that the message
// can go into the page's JSON as it is.
AccountError::AccountError(ErrorKind kind, const std::string& payload)
    : std::runtime_error(message(kind, replace_invalid_utf8(payload))), m_kind(kind) {}

// The order matters: first_characters relies on valid UTF-8, so the repair comes before the cut.
// The body kept in the error is the cut one, so a caller that examines it sees at most 500
// characters of the reply.
AccountError AccountError::server_status(long status, const std::string& body) {
    std::string cut = first_characters(replace_invalid_utf8(body), 500);
    AccountError e(ErrorKind::ServerStatus, std::to_string(status) + ": " + cut);
    e.m_status = status;
    e.m_body = cut;
    return e;
}

}  // namespace br::account
