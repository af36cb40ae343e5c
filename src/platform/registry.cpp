#include "platform/registry.h"

namespace tvx {

Registry::Registry(std::string machine_store, std::string user_store)
    : machine_store_(std::move(machine_store)), user_store_(std::move(user_store)) {}
Registry::~Registry() = default;

}  // namespace tvx
