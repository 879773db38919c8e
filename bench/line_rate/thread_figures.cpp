/*
 * Samples per-thread counters from /proc and subtracts one sample from another. take_snapshot()
 * walks the task directory and turns the text files of each thread into one ThreadFigures, keyed
 * by thread id. difference() matches two such maps by that id, so both have to come from the same
 * process. A counter whose file or key is absent stays 0.
 */
#include "thread_figures.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace line_rate {
namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the number after the key: stoull skips the blanks and stops at the first non-digit, so
// "syscr: 42" followed by another line gives 42.
std::uint64_t field(const std::string& text, const std::string& key)
{
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    return std::stoull(text.substr(at + key.size()));
}

}  // namespace

Snapshot take_snapshot(pid_t pid)
{
    Snapshot snapshot;
    const std::string root = pid ? "/proc/" + std::to_string(pid) + "/task/" : std::string("/proc/self/task/");
    DIR* tasks = opendir(root.c_str());
    if (!tasks)
        return snapshot;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
        std::string dir = root + entry->d_name + "/";
        ThreadFigures figures;
        figures.name = read_file(dir + "comm");
        if (!figures.name.empty() && figures.name.back() == '\n')
            figures.name.pop_back();
        std::istringstream(read_file(dir + "schedstat")) >> figures.run_ns;
        std::string status = read_file(dir + "status");
        // The leading newline ties the key to the start of a line; without it the voluntary key
        // would also match inside "nonvoluntary_ctxt_switches:".
        figures.voluntary_switches = field(status, "\nvoluntary_ctxt_switches:");
        figures.switches = figures.voluntary_switches + field(status, "\nnonvoluntary_ctxt_switches:");
        std::string io = read_file(dir + "io");
        figures.read_write_calls = field(io, "syscr:") + field(io, "syscw:");
        snapshot.emplace(tid, figures);
    }
    closedir(tasks);
    return snapshot;
}

Snapshot difference(const Snapshot& before, const Snapshot& after)
{
    Snapshot difference;
    for (const auto& [tid, now] : after) {
        ThreadFigures delta = now;
        if (auto found = before.find(tid); found != before.end()) {
            delta.run_ns -= found->second.run_ns;
            delta.switches -= found->second.switches;
            delta.voluntary_switches -= found->second.voluntary_switches;
            delta.read_write_calls -= found->second.read_write_calls;
        }
        difference.emplace(tid, delta);
    }
    return difference;
}

}  // namespace line_rate
