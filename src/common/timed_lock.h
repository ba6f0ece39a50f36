#pragma once
// A bounded wait for a timed mutex. libstdc++ waits on the steady clock through
// pthread_mutex_clocklock, which ThreadSanitizer (GCC 12 and clang 14 alike) does not intercept:
// it then misses the acquisition and reports races on everything the mutex guards. Under
// ThreadSanitizer the wait goes through pthread_mutex_timedlock (system clock) instead; other
// builds keep the steady clock, which a clock adjustment cannot stretch.

#include <chrono>

#if defined(__SANITIZE_THREAD__)
#define MAVO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MAVO_TSAN 1
#endif
#endif

namespace mavo_interface {

template <class Lock, class Rep, class Period>
bool tryLockFor(Lock& lock, std::chrono::duration<Rep, Period> wait) {
#ifdef MAVO_TSAN
  return lock.try_lock_until(std::chrono::system_clock::now() + wait);
#else
  return lock.try_lock_for(wait);
#endif
}

}  // namespace mavo_interface
