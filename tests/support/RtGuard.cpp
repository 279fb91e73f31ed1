/*
 * Counts allocator and lock calls by standing in for the C library's entry points, and detects
 * system calls by running code in a forked child under seccomp. The replacement functions add to
 * per-thread totals and then pass the call on; a HeapCallCounter switches the counting on and
 * reports how far the totals have moved since it was built. The child reports back only through
 * the way it ends, which the parent turns into a ChildResult. In a sanitized build the
 * replacements are left out and available() returns false.
 */
#include "RtGuard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Per-thread counters; only counted while a HeapCallCounter is alive.
__thread long tHeapCalls = 0;
__thread long tLockCalls = 0;
// A depth and not a flag, so the end of an inner counter does not stop an outer one.
__thread int tCounting = 0;

inline void countHeap()
{
    if (tCounting)
        ++tHeapCalls;
}
inline void countLock()
{
    if (tCounting)
        ++tLockCalls;
}

} // namespace

namespace rtguard {

#ifdef REELMIRAGE_SANITIZED
bool available()
{
    return false;
}
#else
bool available()
{
    return true;
}
#endif

// The totals are never reset, so each counter remembers where they stood. Built when the total is
// 3 and read when it is 5, it reports 2. Build, read and destroy it on one thread, as the totals
// and the depth are per thread.
HeapCallCounter::HeapCallCounter()
    : heapStart(tHeapCalls)
    , lockStart(tLockCalls)
{
    ++tCounting;
}

HeapCallCounter::~HeapCallCounter()
{
    --tCounting;
}

long HeapCallCounter::heapCalls() const
{
    return tHeapCalls - heapStart;
}
long HeapCallCounter::lockCalls() const
{
    return tLockCalls - lockStart;
}

ChildResult runWithoutSystemCalls(const std::function<void()>& fn)
{
    if (!available())
        return ChildResult::Unavailable;

    const pid_t pid = fork();
    if (pid < 0)
        return ChildResult::Unavailable;

    if (pid == 0) {
        // Loads the call number and compares it with exit_group: a match falls through to ALLOW,
        // anything else skips one instruction to KILL_PROCESS.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        struct sock_fprog program
            = { static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter };
        // An unprivileged process may install a filter only once no_new_privs is set, so that goes
        // first. Status 77 tells the parent that the setup failed.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            syscall(SYS_exit_group, 77);
        fn();
        // The raw call skips exit handlers and stdio flushing, whose writes would trip the filter.
        syscall(SYS_exit_group, 0);
    }

    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return ChildResult::Crashed;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0)
            return ChildResult::Clean;
        if (WEXITSTATUS(status) == 77)
            return ChildResult::Unavailable;
        return ChildResult::Crashed;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        return ChildResult::SystemCall;
    return ChildResult::Crashed;
}

const char* toString(ChildResult result)
{
    switch (result) {
    case ChildResult::Clean:
        return "clean";
    case ChildResult::SystemCall:
        return "made a system call";
    case ChildResult::Crashed:
        return "crashed";
    case ChildResult::Unavailable:
        return "seccomp unavailable";
    }
    return "?";
}

} // namespace rtguard

#ifndef REELMIRAGE_SANITIZED
// Interposed allocator and lock entry points.  glibc exports the real
// allocator as __libc_*; the lock functions are found with RTLD_NEXT.
extern "C" {
// Calling these directly avoids a dlsym lookup, which may itself allocate and so re-enter malloc.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    countHeap();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    countHeap();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    countHeap();
    return __libc_realloc(p, n);
}
void free(void* p)
{
    // free(nullptr) does nothing, so it is not counted.
    if (p)
        countHeap();
    __libc_free(p);
}
void* memalign(size_t a, size_t n)
{
    countHeap();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n)
{
    countHeap();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n)
{
    countHeap();
    void* p = __libc_memalign(a, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);

static MutexFn realMutexLock = nullptr;
static MutexFn realMutexTrylock = nullptr;
static RwFn realRdlock = nullptr;
static RwFn realWrlock = nullptr;
static SpinFn realSpinLock = nullptr;

// Runs at load to keep the lookups out of measured code; a lock taken earlier finds a null pointer
// and resolves it on the spot. RTLD_NEXT skips this object's own definitions, which would
// otherwise end up calling themselves.
__attribute__((constructor)) static void resolveLockFunctions()
{
    realMutexLock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    realMutexTrylock = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    realRdlock = reinterpret_cast<RwFn>(dlsym(RTLD_NEXT, "pthread_rwlock_rdlock"));
    realWrlock = reinterpret_cast<RwFn>(dlsym(RTLD_NEXT, "pthread_rwlock_wrlock"));
    realSpinLock = reinterpret_cast<SpinFn>(dlsym(RTLD_NEXT, "pthread_spin_lock"));
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
    countLock();
    if (!realMutexLock)
        resolveLockFunctions();
    return realMutexLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    countLock();
    if (!realMutexTrylock)
        resolveLockFunctions();
    return realMutexTrylock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    countLock();
    if (!realRdlock)
        resolveLockFunctions();
    return realRdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    countLock();
    if (!realWrlock)
        resolveLockFunctions();
    return realWrlock(l);
}
int pthread_spin_lock(pthread_spinlock_t* l)
{
    countLock();
    if (!realSpinLock)
        resolveLockFunctions();
    return realSpinLock(l);
}
} // extern "C"
#endif
