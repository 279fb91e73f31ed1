// Runs a piece of code in a forked child under a time limit, so that a test
// can report a hang as a failure instead of hanging itself.  The child
// shares SharedArray memory with the parent: it reports its results and its
// progress there.
#pragma once

#include <functional>
#include <new>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace childrun {

// n zeroed values of T shared between the parent and children forked later.
template <typename T> class SharedArray {
public:
    explicit SharedArray(size_t n)
        : count(n)
    {
        void* p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        values = p == MAP_FAILED ? nullptr : static_cast<T*>(p);
    }
    ~SharedArray()
    {
        if (values != nullptr)
            munmap(values, bytes());
    }
    SharedArray(const SharedArray&) = delete;
    SharedArray& operator=(const SharedArray&) = delete;

    bool ok() const { return values != nullptr; }
    T* data() { return values; }
    const T* data() const { return values; }
    T& operator[](size_t i) { return values[i]; }
    const T& operator[](size_t i) const { return values[i]; }
    size_t size() const { return count; }

private:
    size_t bytes() const { return count * sizeof(T) + 1; }
    size_t count;
    T* values;
};

enum class Outcome {
    Finished, // fn returned
    TimedOut, // still running at the limit: killed
    Crashed, // the child died from a signal or exited with a failure
    NoChild, // fork failed
};

inline const char* toString(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Finished:
        return "finished";
    case Outcome::TimedOut:
        return "timed out";
    case Outcome::Crashed:
        return "crashed";
    default:
        return "could not fork";
    }
}

// Forks; the child runs fn and leaves with _exit (no exit handlers, so a
// sanitizer's leak check runs in the parent only).
inline Outcome runInChild(double seconds, const std::function<void()>& fn)
{
    const pid_t pid = fork();
    if (pid < 0)
        return Outcome::NoChild;
    if (pid == 0) {
        fn();
        _exit(0);
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Finished : Outcome::Crashed;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) * 1e-9 > seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return Outcome::TimedOut;
        }
        const timespec pause = { 0, 2000000 };
        nanosleep(&pause, nullptr);
    }
}

} // namespace childrun
