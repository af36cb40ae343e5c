// The registry: HKLM, HKCR and HKEY_USERS in the machine store, HKCU in the user store.
#pragma once

#include <string>

namespace tvx {

class Registry {
 public:
  Registry(std::string machine_store, std::string user_store);
  ~Registry();

 private:
  std::string machine_store_;
  std::string user_store_;
};

}  // namespace tvx
