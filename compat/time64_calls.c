// i386: stand-ins for the 64-bit-time entry points (glibc 2.34) that the
// library's code binds to. They ask the kernel's 64-bit-time system calls
// first, so times stay right past 2038, and fall back to the 32-bit calls on
// kernels without them (before Linux 4.11 for statx, 5.1 for clock_gettime64).
#if defined(__i386__)
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "time32_bridge.h"

#define HIDDEN __attribute__((visibility("hidden")))

// Set once a 64-bit call proves missing (old kernel, or a filter that
// refuses it): the 32-bit call answers from then on.
static int g_statx_missing;
static int g_clock_gettime64_missing;

static int Missing(int* flag) { return __atomic_load_n(flag, __ATOMIC_RELAXED); }

static int MarkMissingIfUnknownCall(int* flag) {
  if (errno != ENOSYS && errno != EPERM) return 0;
  __atomic_store_n(flag, 1, __ATOMIC_RELAXED);
  return 1;
}

// ---- File status. ---------------------------------------------------------

static void FromStatx(const struct statx* from, struct stat* to) {
  memset(to, 0, sizeof *to);
  to->st_dev = makedev(from->stx_dev_major, from->stx_dev_minor);
  to->st_ino = from->stx_ino;
  to->st_mode = from->stx_mode;
  to->st_nlink = from->stx_nlink;
  to->st_uid = from->stx_uid;
  to->st_gid = from->stx_gid;
  to->st_rdev = makedev(from->stx_rdev_major, from->stx_rdev_minor);
  to->st_size = (off_t)from->stx_size;
  to->st_blksize = (blksize_t)from->stx_blksize;
  to->st_blocks = (blkcnt_t)from->stx_blocks;
  to->st_atim.tv_sec = from->stx_atime.tv_sec;
  to->st_atim.tv_nsec = from->stx_atime.tv_nsec;
  to->st_mtim.tv_sec = from->stx_mtime.tv_sec;
  to->st_mtim.tv_nsec = from->stx_mtime.tv_nsec;
  to->st_ctim.tv_sec = from->stx_ctime.tv_sec;
  to->st_ctim.tv_nsec = from->stx_ctime.tv_nsec;
}

static void FromStatus(const struct quenxa_file_status* from, struct stat* to) {
  memset(to, 0, sizeof *to);
  to->st_dev = from->dev;
  to->st_ino = from->ino;
  to->st_mode = from->mode;
  to->st_nlink = from->nlink;
  to->st_uid = from->uid;
  to->st_gid = from->gid;
  to->st_rdev = from->rdev;
  to->st_size = from->size;
  to->st_blksize = from->block_size;
  to->st_blocks = from->blocks;
  to->st_atim.tv_sec = from->access_seconds;
  to->st_atim.tv_nsec = from->access_nanoseconds;
  to->st_mtim.tv_sec = from->modify_seconds;
  to->st_mtim.tv_nsec = from->modify_nanoseconds;
  to->st_ctim.tv_sec = from->change_seconds;
  to->st_ctim.tv_nsec = from->change_nanoseconds;
}

static int StatAt(int dir, const char* path, int flags, struct stat* info) {
  if (!Missing(&g_statx_missing)) {
    struct statx extended;
    if (syscall(SYS_statx, dir, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &extended) == 0) {
      FromStatx(&extended, info);
      return 0;
    }
    if (!MarkMissingIfUnknownCall(&g_statx_missing)) return -1;
  }
  struct quenxa_file_status status;
  if (quenxa_fstatat_time32(dir, path, flags, &status) != 0) return -1;
  FromStatus(&status, info);
  return 0;
}

HIDDEN int stat(const char* path, struct stat* info) { return StatAt(AT_FDCWD, path, 0, info); }
HIDDEN int lstat(const char* path, struct stat* info) { return StatAt(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, info); }
HIDDEN int fstat(int fd, struct stat* info) { return StatAt(fd, "", AT_EMPTY_PATH, info); }
HIDDEN int fstatat(int dir, const char* path, struct stat* info, int flags) { return StatAt(dir, path, flags, info); }

// ---- Clocks. --------------------------------------------------------------

HIDDEN int clock_gettime(clockid_t clock, struct timespec* now) {
  if (!Missing(&g_clock_gettime64_missing)) {
    struct {
      int64_t seconds;
      int64_t nanoseconds;
    } kernel_time;
    if (syscall(SYS_clock_gettime64, clock, &kernel_time) == 0) {
      now->tv_sec = kernel_time.seconds;
      now->tv_nsec = (long)kernel_time.nanoseconds;
      return 0;
    }
    if (!MarkMissingIfUnknownCall(&g_clock_gettime64_missing)) return -1;
  }
  int64_t seconds;
  int32_t nanoseconds;
  if (quenxa_clock_gettime_time32(clock, &seconds, &nanoseconds) != 0) return -1;
  now->tv_sec = seconds;
  now->tv_nsec = nanoseconds;
  return 0;
}

HIDDEN time_t time(time_t* out) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
  if (out != NULL) *out = now.tv_sec;
  return now.tv_sec;
}

// Between 1901 and 2099 the calendar repeats every 28 years (weekdays and
// leap days alike), so a time outside the 32-bit range is shifted by whole
// cycles, converted, and its year shifted back. Years from 2100 on come out
// off by the non-leap century days.
HIDDEN struct tm* localtime_r(const time_t* at, struct tm* result) {
  const int64_t kCycleSeconds = 883612800;  // 28 years of 365.25 days
  int64_t seconds = *at;
  int64_t cycles = 0;
  if (seconds > INT32_MAX) cycles = (seconds - INT32_MAX + kCycleSeconds - 1) / kCycleSeconds;
  if (seconds < INT32_MIN) cycles = -((INT32_MIN - seconds + kCycleSeconds - 1) / kCycleSeconds);
  const int64_t year_shift = cycles * 28;
  if (year_shift > INT32_MAX / 2 || year_shift < -(INT32_MAX / 2)) {
    errno = EOVERFLOW;
    return NULL;
  }
  if (quenxa_localtime_time32((int32_t)(seconds - cycles * kCycleSeconds), result) != 0) return NULL;
  result->tm_year += (int)year_shift;
  return result;
}

// ---- Threads and the process. ---------------------------------------------

// A deadline past the 32-bit range waits until its end: the library's timed
// waits count on the monotonic clock, which gets there only after 68 years.
HIDDEN int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
  if (until->tv_nsec < 0 || until->tv_nsec >= 1000000000L) return EINVAL;
  int64_t seconds = until->tv_sec;
  if (seconds > INT32_MAX) seconds = INT32_MAX;
  if (seconds < INT32_MIN) seconds = INT32_MIN;
  return quenxa_cond_timedwait_time32(cond, mutex, (int32_t)seconds, (int32_t)until->tv_nsec);
}

// A relative time: past the 32-bit range only after 68 years of sleep.
HIDDEN int nanosleep(const struct timespec* wanted, struct timespec* left) {
  if (wanted->tv_nsec < 0 || wanted->tv_nsec >= 1000000000L || wanted->tv_sec < 0) {
    errno = EINVAL;
    return -1;
  }
  const int32_t seconds = wanted->tv_sec > INT32_MAX ? INT32_MAX : (int32_t)wanted->tv_sec;
  int64_t left_seconds;
  int32_t left_nanoseconds;
  const int result = quenxa_nanosleep_time32(seconds, (int32_t)wanted->tv_nsec, &left_seconds, &left_nanoseconds);
  if (result != 0 && left != NULL) {
    left->tv_sec = left_seconds + (wanted->tv_sec - seconds);
    left->tv_nsec = left_nanoseconds;
  }
  return result;
}

// Signals: the library waits for none, only takes one already pending (a
// zero timeout), so a wait past the 32-bit range never arises: it is cut to
// that range on kernels without the 64-bit call.
static int g_sigtimedwait64_missing;

HIDDEN int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* timeout) {
  const long kKernelSigsetBytes = 8;
  struct {
    int64_t seconds;
    int64_t nanoseconds;
  } wide = {0, 0};
  struct {
    int32_t seconds;
    int32_t nanoseconds;
  } narrow = {0, 0};
  if (timeout != NULL) {
    wide.seconds = timeout->tv_sec;
    wide.nanoseconds = timeout->tv_nsec;
    narrow.seconds = timeout->tv_sec > INT32_MAX ? INT32_MAX : (int32_t)timeout->tv_sec;
    narrow.nanoseconds = (int32_t)timeout->tv_nsec;
  }
  if (!Missing(&g_sigtimedwait64_missing)) {
    const long answer =
        syscall(SYS_rt_sigtimedwait_time64, set, info, timeout != NULL ? &wide : NULL, kKernelSigsetBytes);
    if (answer >= 0 || !MarkMissingIfUnknownCall(&g_sigtimedwait64_missing)) return (int)answer;
  }
  return (int)syscall(SYS_rt_sigtimedwait, set, info, timeout != NULL ? &narrow : NULL, kKernelSigsetBytes);
}

// Every command the library gives takes at most one argument, an integer
// or a pointer; the 64-bit-offset call is the one glibc's own fcntl makes.
HIDDEN int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* const argument = va_arg(args, void*);
  va_end(args);
  return (int)syscall(SYS_fcntl64, fd, command, argument);
}

HIDDEN int prctl(int option, ...) {
  va_list args;
  va_start(args, option);
  const unsigned long a = va_arg(args, unsigned long);
  const unsigned long b = va_arg(args, unsigned long);
  const unsigned long c = va_arg(args, unsigned long);
  const unsigned long d = va_arg(args, unsigned long);
  va_end(args);
  return (int)syscall(SYS_prctl, option, a, b, c, d);
}

#endif
