/*
 * Stores and looks up handlers by exact action name under one mutex.
 */
#include "bridge/SystemActions.h"

namespace bridge {

void SystemActions::add(std::string action, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(action)] = std::move(handler);
}

const SystemActions::Handler* SystemActions::find(std::string_view action) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(action);
  // Map elements stay put on insertion, so the pointer outlives the lock.
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace bridge
