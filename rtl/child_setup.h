// What a child the library forks does before exec: it must not carry the
// host's signal handling or descriptors into the program it runs. Only
// async-signal-safe calls: another thread of the host may have held any
// lock at the fork. And how the parent waits for it.
#pragma once

#include <sys/types.h>

namespace rtl {

// Every signal back at its default action, none blocked.
void ResetSignalsInChild() noexcept;

// Closes the descriptors `first` to `last` (close_range, else one by one
// below `max_fd`).
void CloseDescriptorsInChild(unsigned first, unsigned last, long max_fd) noexcept;

// The parent's side: waits for the child `pid` to end, retrying interrupted
// waits; answers its wait status, or -1 (errno set) when it cannot be
// waited for (a host that ignores SIGCHLD, or reaped it itself).
int WaitForChild(pid_t pid) noexcept;

}  // namespace rtl
