#include "platform/machine.h"

#include "base/error.h"
#include "platform/registry.h"

namespace tvx {

Machine::Machine(HostConfig config) : config_(std::move(config)) {}
Machine::~Machine() = default;
Machine::Machine(Machine&&) noexcept = default;
Machine& Machine::operator=(Machine&&) noexcept = default;

Machine Machine::FromEnvironment() { throw Error("the drive table is not available yet"); }

}  // namespace tvx
