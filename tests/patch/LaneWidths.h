// The vector lane widths this build has and which of them this processor
// runs, for the tests and the widths report (LaneWidthsReport.cpp).
#pragma once

#include <string>
#include <vector>

#include "patch/vector/VectorSegment.h"

namespace patchtest {

struct BuiltLanes {
    int width;
    const char* set; // the instruction sets the passes need (vectorLaneSet)
    bool runs; // this processor has them: vectorLanePasses answers the passes
};

// Every width the build has lane passes for, narrowest first.
inline std::vector<BuiltLanes> builtLanes()
{
    std::vector<BuiltLanes> built;
    for (int width : { 4, 8, 16 }) {
        if (const char* set = vectorLaneSet(width))
            built.push_back({ width, set, vectorLanePasses(width) != nullptr });
    }
    return built;
}

// The machine the build targets, as the reports name it.
inline const char* buildMachine()
{
#if defined(__x86_64__)
    return "x86-64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "this machine";
#endif
}

} // namespace patchtest
