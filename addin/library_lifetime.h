// The library's one ordered load and unload. Every unit's start-up runs from
// the table in LibraryLifetime.cpp, in order; unload runs the finalisations
// in reverse. Nothing may throw out of either.
#pragma once

namespace addin {

// Runs every unit's start-up in load order. A failing step is caught,
// logged when a log exists, and the next step runs.
void LibraryStartup() noexcept;

// Runs the finalisations of the steps that started, in reverse order.
void LibraryShutdown() noexcept;

}  // namespace addin
