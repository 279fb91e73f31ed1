// reelmirage_lane_widths [FILE]: one line on which vector lane widths this
// build has and which of them ran on this processor, e.g.
//
//   vector lanes, x86-64: ran 8 (AVX2 and FMA); built, not run here: 16 (AVX-512F and AVX-512VL)
//
// printed, and written to FILE when given.  The test command prints the
// lines of the native and the arm64 build (under qemu) at its end.
#include <cstdio>
#include <string>

#include "LaneWidths.h"

using namespace patchtest;

namespace {

std::string listed(const std::vector<BuiltLanes>& built, bool runs)
{
    std::string list;
    for (const BuiltLanes& lanes : built) {
        if (lanes.runs != runs)
            continue;
        list += list.empty() ? "" : ", ";
        list += std::to_string(lanes.width) + " (" + lanes.set + ")";
    }
    return list.empty() ? "none" : list;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: reelmirage_lane_widths [FILE]\n");
        return 2;
    }
    const std::vector<BuiltLanes> built = builtLanes();
    const std::string line = std::string("vector lanes, ") + buildMachine() + ": ran " + listed(built, true)
        + "; built, not run here: " + listed(built, false) + "\n";
    std::fputs(line.c_str(), stdout);
    if (argc == 2) {
        FILE* file = std::fopen(argv[1], "w");
        const bool written = file != nullptr && std::fputs(line.c_str(), file) >= 0;
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "reelmirage_lane_widths: cannot write %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
