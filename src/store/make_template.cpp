// Makes the store's cluster template at the folder it is given, for the
// build to put beside the runtime: a new store copies it instead of running
// initdb and applying its schema.
#include "schema_install.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " TEMPLATE-FOLDER" << std::endl;
        return 2;
    }
    auto made = br::make_cluster_template(argv[1], br::builtin_schema());
    if (!made) {
        std::cerr << "cannot make the cluster template: " << made.error().message << std::endl;
        return 1;
    }
    return 0;
}
