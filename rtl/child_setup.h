// What a child the library forks does before exec: it must not carry the
// host's signal handling or descriptors into the program it runs. Only
// async-signal-safe calls: another thread of the host may have held any
// lock at the fork.
#pragma once

namespace rtl {

// Every signal back at its default action, none blocked.
void ResetSignalsInChild() noexcept;

// Closes the descriptors `first` to `last` (close_range, else one by one
// below `max_fd`).
void CloseDescriptorsInChild(unsigned first, unsigned last, long max_fd) noexcept;

}  // namespace rtl
