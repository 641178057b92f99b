// The opening of a named semaphore (posix_ipc.h) with its exclusive
// creation as a step of its own, so that a test can make the name go away
// between a creation that failed and the look at what lies under the name.
#pragma once

#include <semaphore.h>

#include <functional>
#include <string>

#include "base/os/posix_ipc.h"

namespace base {

// The exclusive creation with count 0: the semaphore, or SEM_FAILED with
// errno set (EEXIST when the name is taken).
using TSemaphoreCreate = std::function<sem_t*(const std::string& name)>;

// OpenNamedSemaphore with `create` as its creation step.
TNamedSemaphore OpenNamedSemaphoreWith(const std::string& name, const TSemaphoreCreate& create);

}  // namespace base
