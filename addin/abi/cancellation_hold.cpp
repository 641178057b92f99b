#include "addin/abi/cancellation_hold.h"

#include <pthread.h>

namespace addin {

CancellationHold::CancellationHold() noexcept : old_state_(PTHREAD_CANCEL_ENABLE) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state_);
}

// Deferred cancellation is not acted on here: re-enabling is no
// cancellation point.
CancellationHold::~CancellationHold() {
  int ignored = 0;
  pthread_setcancelstate(old_state_, &ignored);
}

}  // namespace addin
