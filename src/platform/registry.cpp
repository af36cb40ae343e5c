/*
 * Routes every registry call to one of two RegistryStore objects: HKCU goes to the user store, and
 * every other root to the machine store. Each Registry method takes the single mutex and splits
 * the path with SplitKeyPath. Where it writes, it also checks Windows' limits and hands the store
 * a ready error message to raise on failure. RegKey is only a root and a path plus a pointer to
 * its Registry and forwards each call there, so the Registry must outlive every RegKey it hands
 * out.
 */
#include "platform/registry.h"

#include <utility>

#include "base/error.h"
#include "platform/registry_store.h"

namespace tvx {

std::string RegKey::FullPath() const { return FullKeyPath(root_, path_); }

std::vector<std::string> RegKey::SubKeys() const { return registry_->SubKeys(root_, path_); }

std::vector<RegValue> RegKey::Values() const { return registry_->Values(root_, path_); }

std::optional<RegValue> RegKey::GetValue(std::string_view name) const {
  return registry_->GetValue(root_, path_, name);
}

bool RegKey::SetValue(const RegValue& value) const {
  return registry_->SetValue(root_, path_, value);
}

bool RegKey::DeleteValue(std::string_view name) const {
  return registry_->DeleteValue(root_, path_, name);
}

std::optional<RegKey> RegKey::OpenSubKey(std::string_view path, bool create) const {
  // For a root, path_ is empty and the leading '\' is dropped by SplitKeyPath; an empty `path`
  // opens the same key again.
  return registry_->OpenKey(root_, path_ + "\\" + std::string(path), create);
}

// The user store is private to its user; the machine store is read by every user.
Registry::Registry(std::string machine_store, std::string user_store)
    : machine_(std::make_unique<RegistryStore>(std::move(machine_store), 0755, 0644)),
      user_(std::make_unique<RegistryStore>(std::move(user_store), 0700, 0600)) {}

Registry::~Registry() = default;

RegistryStore& Registry::StoreFor(RegRoot root) {
  return root == RegRoot::kCurrentUser ? *user_ : *machine_;
}

std::optional<RegKey> Registry::OpenKey(RegRoot root, std::string_view path, bool create) {
  // std::mutex is not recursive, so no method here calls another public one while holding it;
  // RegKey calls lock once each.
  std::lock_guard lock(mutex_);
  auto parts = SplitKeyPath(path);
  std::optional<std::string> stored;
  if (create) {
    std::string failure = "Failed to create the registry key '" + FullKeyPath(root, path) + "'";
    // Limits are checked only when creating; a plain lookup goes straight to FindKey.
    if (!KeyPathWithinLimits(parts)) throw Error(failure);
    stored = StoreFor(root).CreateKey(root, parts, failure);
  } else {
    stored = StoreFor(root).FindKey(root, parts);
  }
  if (!stored) return std::nullopt;
  // The key carries the path as the store returned it, in the case of creation.
  return RegKey(*this, root, std::move(*stored));
}

bool Registry::KeyExists(RegRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  return StoreFor(root).FindKey(root, SplitKeyPath(path)).has_value();
}

std::vector<std::string> Registry::SubKeys(RegRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  return StoreFor(root).SubKeys(root, SplitKeyPath(path));
}

std::vector<RegValue> Registry::Values(RegRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  return StoreFor(root).Values(root, SplitKeyPath(path));
}

std::optional<RegValue> Registry::GetValue(RegRoot root, std::string_view path,
                                           std::string_view name) {
  std::lock_guard lock(mutex_);
  return StoreFor(root).GetValue(root, SplitKeyPath(path), name);
}

bool Registry::SetValue(RegRoot root, std::string_view path, const RegValue& value) {
  std::lock_guard lock(mutex_);
  std::string failure = "Failed to set data for '" + value.name + "'";
  // An over-long name raises instead of returning false, which is why the .reg parser skips such
  // lines first.
  if (value.name.size() > kMaxValueNameBytes) throw Error(failure);
  return StoreFor(root).SetValue(root, SplitKeyPath(path), value, failure);
}

bool Registry::UpdateValue(RegRoot root, std::string_view path, std::string_view name,
                           const ValueChange& change) {
  // The lock is held for the whole store call, so `change` must not call back into this Registry.
  std::lock_guard lock(mutex_);
  std::string failure = "Failed to set data for '" + std::string(name) + "'";
  if (name.size() > kMaxValueNameBytes) throw Error(failure);
  return StoreFor(root).UpdateValue(root, SplitKeyPath(path), name, change, failure);
}

bool Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
  std::lock_guard lock(mutex_);
  return StoreFor(root).DeleteValue(
      root, SplitKeyPath(path), name,
      "Failed to delete the registry value '" + std::string(name) + "'");
}

bool Registry::DeleteKey(RegRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  auto parts = SplitKeyPath(path);
  std::string full = FullKeyPath(root, path);
  // Fewer than two names means a root or a key directly below one, such as "Software"; these are
  // refused before the store is touched.
  if (parts.size() < 2) {
    throw Error("The registry key '" + full +
                "' is a root or lies directly below one and is never deleted");
  }
  return StoreFor(root).DeleteKey(root, parts, "Failed to delete the registry key '" + full + "'");
}

bool Registry::CanWrite(RegRoot root) {
  std::lock_guard lock(mutex_);
  return StoreFor(root).Writable();
}

}  // namespace tvx
