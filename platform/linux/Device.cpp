/*
 * Keeps one process-wide interface idiom in an atomic, phone until set, usable from several
 * threads.
 */
#include "platform/Device.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<UserInterfaceIdiom> currentIdiom{UserInterfaceIdiom::phone};
}

UserInterfaceIdiom Device::userInterfaceIdiom() { return currentIdiom.load(); }

void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { currentIdiom.store(idiom); }

}  // namespace platform
