// Clang's thread-safety attributes, which let the compiler check that a field
// is only touched under its lock; empty for other compilers. Header-only.
#pragma once

#if defined(__clang__)
#define LOWPATH_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LOWPATH_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define LOWPATH_CAPABILITY(name) LOWPATH_THREAD_ATTRIBUTE(capability(name))
// A type whose object holds a lock for its lifetime.
#define LOWPATH_SCOPED_CAPABILITY LOWPATH_THREAD_ATTRIBUTE(scoped_lockable)
// A field read or written only with this lock held.
#define LOWPATH_GUARDED_BY(lock) LOWPATH_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is touched only with this lock held.
#define LOWPATH_PT_GUARDED_BY(lock) LOWPATH_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// A function called only with these locks held.
#define LOWPATH_REQUIRES(...) LOWPATH_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function called only without them (it takes them itself).
#define LOWPATH_EXCLUDES(...) LOWPATH_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define LOWPATH_ACQUIRE(...) LOWPATH_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define LOWPATH_RELEASE(...) LOWPATH_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function that answers this lock (an accessor of a private one).
#define LOWPATH_RETURN_CAPABILITY(lock) LOWPATH_THREAD_ATTRIBUTE(lock_returned(lock))
// For the few places the analysis cannot follow; each says why.
#define LOWPATH_NO_THREAD_SAFETY_ANALYSIS LOWPATH_THREAD_ATTRIBUTE(no_thread_safety_analysis)
