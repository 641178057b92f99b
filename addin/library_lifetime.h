// The library's one ordered start and stop. Every unit's start-up runs from
// the table in library_lifetime.cpp, in order; the stop runs the
// finalisations in reverse. Nothing may throw out of either.
//
// The start does not run while the library loads: the loader runs the
// library's initializers under its own lock, and the start waits on locks
// (the user and group databases, programs it starts and waits for) that
// another thread of the host may hold while it waits for that loader lock.
// It runs at the first call of an export instead: the platform calls one
// before anything else.
#pragma once

namespace addin {

// Runs every unit's start-up in load order, once per load: the first
// caller runs it, callers meanwhile wait for it to end, later ones return
// at once. A failing step is caught, logged when a log exists, and the next
// step runs. Not for code the loader runs.
void EnsureLibraryStarted() noexcept;

// The library's finalizer: runs the finalisations of the steps that
// started, in reverse order, marked as code under the loader's lock
// (rtl/loader_lock.h) so that nothing in them asks the user and group
// databases. Nothing when the library never started, or when a start is
// still running on another thread (the host unloads a library it still
// calls: the stop is skipped rather than waited for).
void LibraryShutdown() noexcept;

// For unit tests that call the exports in their own process, with classes
// of their own registered: counts the library as started, so that the
// exports start nothing.
void SkipLibraryStartForTesting() noexcept;

}  // namespace addin
