// The wall clock moved by CLOCK_SHIFT_SECONDS, for a test that needs a run of the program whose
// clock is ahead or behind the others': preloaded into the program (LD_PRELOAD), it stands in
// for clock_gettime and moves only CLOCK_REALTIME.
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

extern "C" int clock_gettime(clockid_t id, timespec* ts) noexcept {
  using Real = int (*)(clockid_t, timespec*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int done = real(id, ts);
  if (done == 0 && id == CLOCK_REALTIME)
    if (const char* shift = std::getenv("CLOCK_SHIFT_SECONDS")) ts->tv_sec += std::atol(shift);
  return done;
}
