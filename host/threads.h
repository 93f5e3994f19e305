// This process's threads as Linux shows them in /proc/self/task: the
// harness, the benchmarks and the tests use it to find the plugin's workers
// (by name), see whether one is computing, read its nice value and the CPU
// time it has used. Linux only.
#pragma once

#include <initializer_list>
#include <set>
#include <string>

namespace host {

std::set<int> threadIds();
std::string threadName(int id);  // empty once the thread has gone

// What /proc/self/task/<id>/stat says of one thread; `known` false when the
// thread has gone or the line could not be read.
struct ThreadStat {
    bool known = false;
    char state = '?';  // 'R' on a core or waiting for one, 'S' asleep, ...
    double cpuSeconds = 0.0;  // user + system
    int nice = 0;
};
ThreadStat threadStat(int id);

// CPU seconds used so far by the living threads carrying any of `names`.
double cpuSecondsOfThreadsNamed(std::initializer_list<std::string> names);

}  // namespace host
