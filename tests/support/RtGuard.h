// Real-time guards for tests: prove that a piece of code makes no heap call,
// takes no lock and makes no system call.
//
// HeapCallCounter counts malloc/calloc/realloc/free/operator new and the
// pthread mutex and rwlock entry points made by the calling thread while it
// is alive.  runWithoutSystemCalls runs a function in a forked child under a
// seccomp filter that kills the child on its first system call.
//
// Neither works under a sanitizer runtime (it owns the allocator and makes
// its own system calls); check available() and skip there.
#pragma once

#include <functional>

namespace rtguard {

// True when allocator interposition and seccomp runs are usable in this build.
bool available();

class HeapCallCounter {
public:
    HeapCallCounter(); // starts counting on the calling thread
    ~HeapCallCounter(); // stops counting

    long heapCalls() const; // allocator entry points (free included)
    long lockCalls() const; // pthread mutex / rwlock / spin lock entry points

private:
    long heapStart;
    long lockStart;
};

enum class ChildResult {
    Clean, // the function returned without any system call
    SystemCall, // the child was killed by the seccomp filter
    Crashed, // the child died from another signal or exited abnormally
    Unavailable, // seccomp could not be installed
};

// Forks; the child installs a filter that allows nothing but exit_group,
// runs fn, then exits.  Prepare everything fn needs before calling this.
ChildResult runWithoutSystemCalls(const std::function<void()>& fn);

const char* toString(ChildResult result);

} // namespace rtguard
