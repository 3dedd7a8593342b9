#include "bridge/PieceBufferPool.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace bridge {

struct PieceBufferPool::Shared {
  std::size_t keep = 0;
  std::vector<std::string> kept;  // guarded by the registry's mutex
};

namespace {

// Which pool each buffer handed out belongs to, by its storage address.
struct Registry {
  std::mutex mutex;
  std::unordered_map<const char*, std::weak_ptr<PieceBufferPool::Shared>> out;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: writers may give back at exit
  return *instance;
}

}  // namespace

PieceBufferPool::PieceBufferPool(std::size_t keep) : shared_(std::make_shared<Shared>()) { shared_->keep = keep; }

PieceBufferPool::~PieceBufferPool() {
  std::vector<std::string> freed;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  freed.swap(shared_->kept);
  // Entries of buffers still out stay until they are given back (or their
  // address is reused); they then find no pool and are freed.
  for (auto it = r.out.begin(); it != r.out.end();) {
    auto pool = it->second.lock();
    it = !pool || pool == shared_ ? r.out.erase(it) : std::next(it);
  }
}

std::string PieceBufferPool::take(std::size_t size) {
  std::string buffer;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (!shared_->kept.empty()) {
      buffer = std::move(shared_->kept.back());
      shared_->kept.pop_back();
    }
  }
  // A kept buffer of this size is reused as it is: no fill, no page faults.
  buffer.resize(size);
  if (size < smallestBuffer) return buffer;
  std::lock_guard lock(r.mutex);
  r.out[buffer.data()] = shared_;
  return buffer;
}

std::size_t PieceBufferPool::keptCount() const {
  std::lock_guard lock(registry().mutex);
  return shared_->kept.size();
}

void PieceBufferPool::giveBack(std::string&& piece) {
  std::string freed = std::move(piece);
  if (freed.size() < smallestBuffer) return;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.out.find(freed.data());
  if (it == r.out.end()) return;
  auto pool = it->second.lock();
  r.out.erase(it);
  if (pool && pool->kept.size() < pool->keep) pool->kept.push_back(std::move(freed));
  // Otherwise `freed` goes when this returns, after the lock.
}

}  // namespace bridge
