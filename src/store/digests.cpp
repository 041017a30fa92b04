// The hashes by which a save passes over the games stored as they are.
#include "digests.hpp"

#include <openssl/evp.h>

#include <memory>

namespace br::store_commands {

std::map<std::string, std::string> game_digests(const GameRecords& games) {
    std::string layout;
    for (const auto& section : long_sections()) {
        layout += section.name;
        for (auto f : section.fields) (layout += ' ') += f;
        layout += '\n';
    }
    std::map<std::string, std::string> digests;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    for (const auto& [id, text] : games.text) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), layout.data(), layout.size()) != 1 ||
            EVP_DigestUpdate(ctx.get(), text.data(), text.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
            throw Failure("cannot hash a game of the match");
        static const char* hex = "0123456789abcdef";
        std::string& digest = digests[id];
        for (unsigned int i = 0; i < len; ++i) (digest += hex[md[i] >> 4]) += hex[md[i] & 15];
    }
    return digests;
}

}  // namespace br::store_commands
