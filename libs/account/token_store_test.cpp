// The token store against the desktop keyring (run inside a private session:
// scripts/with-session): one token per subject, kept apart from the others.
#include "account/token_store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace br::account {
namespace {

// Subjects of this run alone, so that no other test's entry is touched.
std::string subject(const char* name) { return std::string(name) + "-" + std::to_string(::getpid()); }

TEST(CredentialTokenStore, KeepsTheLastTokenOfEachSubjectApartAndForgetsWhatIsRemoved) {
    CredentialTokenStore store;
    const std::string ada = subject("ada"), bob = subject("bob"), nobody = subject("nobody");

    store.save(ada, "first");
    store.save(ada, "second");
    EXPECT_EQ(std::optional<std::string>("second"), store.load(ada)) << "a second save replaces the first";

    EXPECT_EQ(std::nullopt, store.load(bob)) << "another subject has nothing of the first";
    store.save(bob, "bob's");
    store.remove(ada);
    EXPECT_EQ(std::nullopt, store.load(ada));
    EXPECT_EQ(std::optional<std::string>("bob's"), store.load(bob)) << "removing one subject keeps the other";

    EXPECT_NO_THROW(store.remove(nobody)) << "removing what was never stored is no failure";
    EXPECT_EQ(std::nullopt, store.load(nobody));
    store.remove(bob);
}

}  // namespace
}  // namespace br::account
