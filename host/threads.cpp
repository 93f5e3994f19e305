/*
 * Reads the calling process's threads from Linux procfs: ids from the task directory, then each
 * thread's name and counters from its own files. Nothing is cached, so a thread may exit between
 * being listed and being read, and its reads then yield an empty name or a default ThreadStat.
 */
#include "host/threads.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

std::string taskPath(int id) { return "/proc/self/task/" + std::to_string(id); }

}  // namespace

std::set<int> threadIds() {
    std::set<int> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            // Skips "." and ".."; the other entries are decimal thread ids.
            if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
        }
        closedir(tasks);
    }
    return ids;
}

std::string threadName(int id) {
    std::ifstream comm(taskPath(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

ThreadStat threadStat(int id) {
    ThreadStat stat;
    std::ifstream file(taskPath(id) + "/stat");
    std::string line;
    std::getline(file, line);
    // The name in parentheses may hold spaces and parentheses of its own:
    // the fields start after the last ')'.
    const size_t nameEnd = line.rfind(')');
    // A space follows the ')', hence + 2: "7 (a b) S 1" leaves "S 1", making the state the first
    // field extracted.
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return stat;
    std::istringstream fields(line.substr(nameEnd + 2));
    std::string field;
    double utime = 0.0;
    double stime = 0.0;
    // Fields are numbered from 1 (the id); the state is field 3.
    for (int n = 3; n <= 19 && fields >> field; ++n) {
        if (n == 3) stat.state = field[0];
        if (n == 14) utime = std::atof(field.c_str());
        if (n == 15) stime = std::atof(field.c_str());
        if (n == 19) {
            stat.nice = std::atoi(field.c_str());
            // Set only at the last field needed, so a truncated line leaves it false.
            stat.known = true;
        }
    }
    // Both times are in clock ticks: at 100 per second, 250 + 50 gives 3.0.
    stat.cpuSeconds = (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return stat;
}

double cpuSecondsOfThreadsNamed(std::initializer_list<std::string> names) {
    double seconds = 0.0;
    for (int id : threadIds()) {
        const std::string name = threadName(id);
        for (const std::string& wanted : names) {
            // There is no break, so a name listed twice counts its threads twice.
            if (name == wanted) seconds += threadStat(id).cpuSeconds;
        }
    }
    return seconds;
}

}  // namespace host
