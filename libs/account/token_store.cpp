/*
 * Keeps refresh tokens in the desktop's secret service through libsecret's blocking calls. Saving,
 * loading and removing all find an entry by the same two attributes, the fixed service name and
 * the subject, so a change to either puts entries stored earlier out of reach. Each operation
 * hands a reported GError to one helper, which frees it and throws AccountError.
 */
#include "account/token_store.hpp"

#include <libsecret/secret.h>

namespace br::account {

namespace {

const SecretSchema* schema() {
    // Static, because callers get a pointer to it. The flag makes lookups compare the attributes
    // alone and not the schema name; the null name ends the attribute list.
    static const SecretSchema s = {"com.quelmaridon.brindlemar.RefreshToken",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

[[noreturn]] void refused(GError* error) {
    // The message belongs to the error, so it is copied before the error is freed.
    std::string why = error && error->message ? error->message : "unknown failure";
    if (error) g_error_free(error);
    throw AccountError(ErrorKind::CredentialStore, why);
}

}  // namespace

void CredentialTokenStore::save(const std::string& subject, const std::string& refresh_token) {
    GError* error = nullptr;
    std::string label = "Brindlemar sign-in (" + subject + ")";
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), refresh_token.c_str(), nullptr,
                                   &error, "service", kTokenService, "user", subject.c_str(), nullptr);
    if (!ok || error) refused(error);
}

std::optional<std::string> CredentialTokenStore::load(const std::string& subject) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kTokenService, "user",
                                                subject.c_str(), nullptr);
    // Null means "no entry" only once an error is ruled out, so this check comes first.
    if (error) refused(error);
    if (!secret) return std::nullopt;
    std::string token(secret);
    secret_password_free(secret);
    return token;
}

void CredentialTokenStore::remove(const std::string& subject) {
    GError* error = nullptr;
    // The result is ignored because it is also false when nothing matched, which is no failure
    // here.
    secret_password_clear_sync(schema(), nullptr, &error, "service", kTokenService, "user", subject.c_str(), nullptr);
    if (error) refused(error);
}

}  // namespace br::account
