// Prints the refresh token the keyring holds for a subject, for the account
// browser suite: exit 0 with the token, 1 when nothing is stored, 2 on a
// keyring failure. With --delete first, removes it instead.
#include "account/token_store.hpp"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    bool remove = argc == 3 && std::string(argv[1]) == "--delete";
    if (argc != 2 && !remove) {
        std::cerr << "usage: account_keyring_probe [--delete] <subject>\n";
        return 2;
    }
    try {
        if (remove) {
            br::account::CredentialTokenStore().remove(argv[2]);
            return 0;
        }
        auto token = br::account::CredentialTokenStore().load(argv[1]);
        if (!token) return 1;
        std::cout << *token << "\n";
        return 0;
    } catch (const br::account::AccountError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
}
