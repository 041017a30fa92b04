#include "store.hpp"

namespace br {

std::shared_ptr<Store> Store::open(const std::filesystem::path&) {
    return std::shared_ptr<Store>(new Store());
}

Store::~Store() = default;

}  // namespace br
