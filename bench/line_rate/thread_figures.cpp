#include "thread_figures.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace line_rate {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint64_t Field(const std::string& text, const std::string& key) {
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return 0;
    return std::stoull(text.substr(at + key.size()));
}

}  // namespace

Snapshot TakeSnapshot() {
    Snapshot snapshot;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return snapshot;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        pid_t tid = static_cast<pid_t>(std::stol(entry->d_name));
        std::string dir = std::string("/proc/self/task/") + entry->d_name + "/";
        ThreadFigures figures;
        figures.name = ReadFile(dir + "comm");
        if (!figures.name.empty() && figures.name.back() == '\n')
            figures.name.pop_back();
        std::istringstream(ReadFile(dir + "schedstat")) >> figures.runNs;
        std::string status = ReadFile(dir + "status");
        figures.voluntarySwitches = Field(status, "\nvoluntary_ctxt_switches:");
        figures.switches = figures.voluntarySwitches + Field(status, "\nnonvoluntary_ctxt_switches:");
        std::string io = ReadFile(dir + "io");
        figures.readWriteCalls = Field(io, "syscr:") + Field(io, "syscw:");
        snapshot.emplace(tid, figures);
    }
    closedir(tasks);
    return snapshot;
}

Snapshot Difference(const Snapshot& before, const Snapshot& after) {
    Snapshot difference;
    for (const auto& [tid, now] : after) {
        ThreadFigures delta = now;
        if (auto found = before.find(tid); found != before.end()) {
            delta.runNs -= found->second.runNs;
            delta.switches -= found->second.switches;
            delta.voluntarySwitches -= found->second.voluntarySwitches;
            delta.readWriteCalls -= found->second.readWriteCalls;
        }
        difference.emplace(tid, delta);
    }
    return difference;
}

}  // namespace line_rate
