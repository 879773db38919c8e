// What the kernel counts per thread of this process (or another one): CPU time, context switches and the read-
// and write-like system calls, read from /proc/self/task. Other system calls are not counted
// there; `perf stat -e raw_syscalls:sys_enter --per-thread -p PID` gives all of them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace line_rate {

struct ThreadFigures {
    std::string name;
    std::uint64_t run_ns = 0;              // schedstat: time on a CPU
    std::uint64_t switches = 0;            // voluntary + involuntary context switches
    std::uint64_t voluntary_switches = 0;  // the thread went to sleep: each is a later wake-up
    std::uint64_t read_write_calls = 0;    // syscr + syscw
};

using Snapshot = std::map<pid_t, ThreadFigures>;

// The threads of this process, or of process `pid`.
Snapshot take_snapshot(pid_t pid = 0);
// What each thread alive at `after` did since `before` (threads born in between count from 0).
Snapshot difference(const Snapshot& before, const Snapshot& after);

}  // namespace line_rate
