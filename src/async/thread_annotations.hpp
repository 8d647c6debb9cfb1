// Annotations that let clang's thread-safety analysis (-Wthread-safety) check which lock
// guards which member and which functions must, or must not, be called with it held. They
// expand to nothing for other compilers, so GCC builds see plain declarations;
// scripts/check_thread_safety.sh compiles the core with clang to check them.
//
// A lock type the analysis understands is a capability (async/mutex.hpp wraps std::mutex and
// std::shared_mutex as one; async::FifoSharedMutex is one itself).
#pragma once

#if defined(__clang__)
#define QUILLMERE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUILLMERE_THREAD_ANNOTATION(x)
#endif

// On a lock type: it is a capability of the given kind ("mutex").
#define CAPABILITY(x) QUILLMERE_THREAD_ANNOTATION(capability(x))
// On a type whose objects hold a capability for their lifetime (a scoped lock).
#define SCOPED_CAPABILITY QUILLMERE_THREAD_ANNOTATION(scoped_lockable)

// On a member: reading or writing it needs the lock (shared for reads suffices).
#define GUARDED_BY(x) QUILLMERE_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: the data it points at needs the lock.
#define PT_GUARDED_BY(x) QUILLMERE_THREAD_ANNOTATION(pt_guarded_by(x))

// On a function: the caller must hold the lock (exclusively / at least shared).
#define REQUIRES(...) QUILLMERE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUILLMERE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it itself).
#define EXCLUDES(...) QUILLMERE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes / gives back the lock (exclusively or shared).
#define ACQUIRE(...) QUILLMERE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUILLMERE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QUILLMERE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUILLMERE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// On a function: it takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) QUILLMERE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) \
  QUILLMERE_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function: the analysis skips its body (for what it cannot follow; say why beside it).
#define NO_THREAD_SAFETY_ANALYSIS QUILLMERE_THREAD_ANNOTATION(no_thread_safety_analysis)
