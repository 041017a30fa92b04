#pragma once
// What the parts of an engine process share among themselves: its input
// pipe, its start, its reader thread and its reaping. Not for other code.
#include "engine_process.hpp"

namespace br::engine {

// Writing to an engine that died must fail the write, not end the host.
void ignore_sigpipe();

// Makes the host's end of the input pipe non-blocking, and opens the
// eventfd that tells writers to give up; 0, or the errno of the failure.
int prepare_input(UniqueFd& input, UniqueFd& wake);

// Reads the program's output until it ends or breaks: answers go to their
// waiting requests, progress to the page. Runs on a thread of its own.
void engine_reader(std::string id, std::shared_ptr<PendingRequests> pending, std::shared_ptr<ProgressTarget> progress,
                   std::shared_ptr<ChildProcess> child, UniqueFd output);

// Waits until the program has exited, then reaps it unless the process
// reaped it first.
void reap_when_exited(ChildProcess& child);

}  // namespace br::engine
