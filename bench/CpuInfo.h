// The processor a benchmark ran on, from /proc/cpuinfo: every benchmark
// prints it with its figures, which mean little without it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// The first value of a /proc/cpuinfo field, or "?".
inline std::string cpuField(const char* name)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, length, name) != 0)
            continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.find_first_not_of(" \t", length) == colon)
            return line.substr(std::min(line.size(), colon + 2));
    }
    return "?";
}

// Two lines: the model name, family, model and stepping; the flags.
inline void printCpu()
{
    std::printf("CPU: %s (family %s, model %s, stepping %s)\n", cpuField("model name").c_str(),
        cpuField("cpu family").c_str(), cpuField("model").c_str(), cpuField("stepping").c_str());
    std::printf("CPU flags: %s\n", cpuField("flags").c_str());
}

} // namespace bench
