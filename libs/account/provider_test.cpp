// The account against a real OpenID provider (tests/oidc/provider.mjs) and
// the desktop keyring, with the browser played by the scripted Chromium:
// run inside a private session (scripts/with-session).
#include "account/account.hpp"
#include "test_common.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

// The environment of this process, passed on to each child by posix_spawnp.
extern char** environ;

namespace br::account {
namespace {

const std::filesystem::path kOidcDir = BR_OIDC_DIR;

// A child process; stopped and reaped with this object.
struct Child {
    // Above 0 while there is a child to stop. Once the child is reaped the number must go back to
    // -1, since the system may give it to another process, which the destructor would then signal.
    pid_t pid = -1;
    // The read end of the child's output, or -1 when it was not piped.
    int out = -1;

    // Starts node on `script` with `args`; with `piped` its standard output
    // is kept for reading.
    Child(const std::filesystem::path& script, const std::vector<std::string>& args, bool piped) {
        std::vector<std::string> words{"node", script.string()};
        words.insert(words.end(), args.begin(), args.end());
        // These pointers lead into the strings of `words`, so `words` must not change until the
        // spawn is done. The null pointer marks the end of the list.
        std::vector<char*> argv;
        argv.reserve(words.size() + 1);
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped) {
            // Close-on-exec keeps both ends of the pipe out of the child; the copy made as its
            // standard output does not inherit the flag and stays open.
            if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        }
        int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write end, or reading would never reach the end of the output
        // after the child exits.
        if (piped) {
            ::close(fds[1]);
            out = fds[0];
        }
        if (rc != 0) throw std::runtime_error("cannot start node on " + script.string());
    }

    // The first line of the output, within a generous deadline.
    std::string first_line() {
        std::string line;
        pollfd ready{out, POLLIN, 0};
        char c;
        // One byte at a time, so that nothing after the newline is taken from the pipe. The 60
        // seconds hold for each byte, not for the whole line.
        while (::poll(&ready, 1, 60000) == 1 && ::read(out, &c, 1) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        throw std::runtime_error("the child printed no line; got: " + line);
    }

    // Whether the child ended by itself within a generous deadline.
    bool ended() {
        // With WNOHANG the call returns 0 while the child runs; the call that returns the pid has
        // also reaped it.
        if (!test::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::minutes(2)))
            return false;
        pid = -1;
        return true;
    }

    ~Child() {
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A bodiless POST to a test-only route of the provider.
void post(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Claims every byte as handled. Without it curl would write the reply to standard output, and
    // a smaller count would abort the transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // A failed ASSERT returns from this function only; the calling test carries on.
    ASSERT_EQ(CURLE_OK, rc) << url;
    ASSERT_EQ(200, status) << url;
}

TEST(RealProvider, ARevokedGrantFailsTheNextTokenEndsTheSessionAndEmptiesTheKeyring) {
    Child provider(kOidcDir / "provider.mjs", {}, true);
    // Reading this line also holds the test back until the provider has started far enough to
    // print it.
    Json info = Json::parse(provider.first_line());
    std::string issuer = info.at("issuer");

    // The browser and the skew are captured by reference, so both are declared before the account
    // that uses them.
    std::unique_ptr<Child> browser;
    auto skew = std::chrono::hours(0);
    Clock clock;
    clock.steady = [&] { return std::chrono::steady_clock::now() + skew; };
    auto keyring = std::make_unique<CredentialTokenStore>();
    // The account takes over the store; this reference is good only while the account lives.
    CredentialTokenStore& tokens = *keyring;
    Account account(OidcConfig{issuer, info.at("clientId")}, std::make_unique<BlockingOidcHttp>(), std::move(keyring),
                    std::make_unique<LoopbackRedirect>(
                        [&](const std::string& url) {
                            browser = std::make_unique<Child>(kOidcDir / "browser.mjs", std::vector{url}, false);
                        },
                        std::chrono::minutes(3)),
                    clock);

    AccountProfile who = account.sign_in();
    EXPECT_EQ("player-7", who.sub);
    ASSERT_TRUE(browser && browser->ended()) << "the browser never saw the app's page";
    ASSERT_TRUE(tokens.load("player-7")) << "no refresh token in the keyring";
    std::string fresh = account.access_token();
    EXPECT_FALSE(fresh.empty());

    post(issuer + "/test/revoke-grants");
    // Two hours on, the token from the sign-in counts as expired, so the next call has to ask the
    // provider, which refuses the revoked grant.
    skew = std::chrono::hours(2);
    try {
        account.access_token();
        ADD_FAILURE() << "a revoked grant gave a token";
    } catch (const AccountError& e) {
        EXPECT_EQ(ErrorKind::ServerStatus, e.kind());
        EXPECT_STREQ(
            R"(the sign-in server returned 400: {"error":"invalid_grant","error_description":"grant request is invalid"})",
            e.what());
    }
    EXPECT_FALSE(account.state()) << "the session outlived its grant";
    EXPECT_FALSE(tokens.load("player-7")) << "the keyring kept the revoked token";
}

}  // namespace
}  // namespace br::account
