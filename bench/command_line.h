// The command lines of the benchmarks that drive the built plugin:
// positional arguments (the plugin, perhaps a second build to compare, the
// shared folder) and "--name value" options.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace bench {

struct CommandLine {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name with its "--", value
};

// False when an option has no value after it.
inline bool splitCommandLine(int argc, char** argv, CommandLine& line) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            line.positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) return false;
        line.options.emplace_back(arg, argv[++i]);
    }
    return true;
}

// PLUGIN [BASELINE_PLUGIN] SHARED_DIR; false for any other count.
inline bool pluginsAndSharedDir(const std::vector<std::string>& positional, std::vector<std::string>& plugins,
                                std::string& sharedDir) {
    if (positional.size() < 2 || positional.size() > 3) return false;
    plugins.assign(positional.begin(), positional.end() - 1);
    sharedDir = positional.back();
    return true;
}

// "WxH".
inline bool parseSize(const std::string& value, int& width, int& height) {
    return std::sscanf(value.c_str(), "%dx%d", &width, &height) == 2;
}

// "a,b,c": numbers as atoi or atof reads them.
template <class T>
std::vector<T> commaList(const std::string& value) {
    std::vector<T> list;
    std::stringstream items(value);
    for (std::string item; std::getline(items, item, ',');) {
        if constexpr (std::is_same_v<T, std::string>) {
            list.push_back(item);
        } else if constexpr (std::is_integral_v<T>) {
            list.push_back(static_cast<T>(std::atoi(item.c_str())));
        } else {
            list.push_back(static_cast<T>(std::atof(item.c_str())));
        }
    }
    return list;
}

}  // namespace bench
