// Hidden stand-ins for C library calls that an old glibc lacks, or that the
// static C++ run-time would otherwise bind to their newest versions. They are
// linked into the library itself, so its own code and the run-time bind to
// them. Each keeps the meaning of the call it stands for and works on the
// newest glibc as well; every system call newer than Linux 3.10 falls back.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <resolv.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "glibc_floor_versions.h"

#define HIDDEN __attribute__((visibility("hidden")))

// ---- Calls with an old version: the run-time's references land there. ----

#define FORWARD(ret, name, params, args)                        \
  extern ret quenxa_old_##name params;                          \
  __asm__(".symver quenxa_old_" #name "," QUENXA_GLIBC_##name); \
  HIDDEN ret name params { return quenxa_old_##name args; }

FORWARD(int, pthread_once, (pthread_once_t * once, void (*init)(void)), (once, init))
FORWARD(int, __pthread_key_create, (pthread_key_t * key, void (*destroy)(void*)), (key, destroy))
FORWARD(int, pthread_key_create, (pthread_key_t * key, void (*destroy)(void*)), (key, destroy))
FORWARD(int, pthread_key_delete, (pthread_key_t key), (key))
FORWARD(void*, pthread_getspecific, (pthread_key_t key), (key))
// The value is stored, never read: the same access note as the header's.
extern int quenxa_old_pthread_setspecific(pthread_key_t key, const void* value) __attribute__((access(none, 2)));
__asm__(".symver quenxa_old_pthread_setspecific," QUENXA_GLIBC_pthread_setspecific);
HIDDEN int pthread_setspecific(pthread_key_t key, const void* value) {
  return quenxa_old_pthread_setspecific(key, value);
}
FORWARD(int, pthread_create, (pthread_t * thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg),
        (thread, attr, start, arg))
FORWARD(int, pthread_join, (pthread_t thread, void** result), (thread, result))
FORWARD(int, pthread_detach, (pthread_t thread), (thread))
FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
FORWARD(int, pthread_rwlock_unlock, (pthread_rwlock_t * lock), (lock))

// Before 2.34 the resolver calls lived in libresolv under internal names.
#define FORWARD_TO(ret, name, old, params, args)               \
  extern ret quenxa_old_##name params;                         \
  __asm__(".symver quenxa_old_" #name "," QUENXA_GLIBC_##old); \
  HIDDEN ret name params { return quenxa_old_##name args; }

FORWARD_TO(int, res_nquery, __res_nquery,
           (res_state state, const char* name, int klass, int type, unsigned char* answer, int size),
           (state, name, klass, type, answer, size))
FORWARD_TO(int, dn_skipname, __dn_skipname, (const unsigned char* at, const unsigned char* end), (at, end))

// ---- The stat family: before 2.33 these were wrappers over __xstat etc. ---

#if defined(__x86_64__)
enum { kStatVersion = 1 };
#else
enum { kStatVersion = 3 };
#endif

extern int __xstat(int version, const char* path, struct stat* info);
extern int __lxstat(int version, const char* path, struct stat* info);
extern int __fxstat(int version, int fd, struct stat* info);
extern int __fxstatat(int version, int dir, const char* path, struct stat* info, int flags);
extern int __xstat64(int version, const char* path, struct stat64* info);
extern int __lxstat64(int version, const char* path, struct stat64* info);
extern int __fxstat64(int version, int fd, struct stat64* info);
extern int __fxstatat64(int version, int dir, const char* path, struct stat64* info, int flags);

HIDDEN int stat(const char* path, struct stat* info) { return __xstat(kStatVersion, path, info); }
HIDDEN int lstat(const char* path, struct stat* info) { return __lxstat(kStatVersion, path, info); }
HIDDEN int fstat(int fd, struct stat* info) { return __fxstat(kStatVersion, fd, info); }
HIDDEN int fstatat(int dir, const char* path, struct stat* info, int flags) {
  return __fxstatat(kStatVersion, dir, path, info, flags);
}
HIDDEN int stat64(const char* path, struct stat64* info) { return __xstat64(kStatVersion, path, info); }
HIDDEN int lstat64(const char* path, struct stat64* info) { return __lxstat64(kStatVersion, path, info); }
HIDDEN int fstat64(int fd, struct stat64* info) { return __fxstat64(kStatVersion, fd, info); }
HIDDEN int fstatat64(int dir, const char* path, struct stat64* info, int flags) {
  return __fxstatat64(kStatVersion, dir, path, info, flags);
}

// ---- Random bytes: getrandom (Linux 3.17) or /dev/urandom. ----------------

static ssize_t ReadUrandom(void* buffer, size_t size) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, (char*)buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : EIO;
      close(fd);
      errno = error;
      return -1;
    }
    done += (size_t)got;
  }
  close(fd);
  return (ssize_t)size;
}

HIDDEN ssize_t getrandom(void* buffer, size_t size, unsigned int flags) {
  const long got = syscall(SYS_getrandom, buffer, size, flags);
  if (got >= 0 || errno != ENOSYS) return got;
  return ReadUrandom(buffer, size);
}

HIDDEN int getentropy(void* buffer, size_t size) {
  if (size > 256) {
    errno = EIO;
    return -1;
  }
  size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom((char*)buffer + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

HIDDEN void arc4random_buf(void* buffer, size_t size) {
  for (size_t done = 0; done < size;) {
    const size_t part = size - done < 256 ? size - done : 256;
    if (getentropy((char*)buffer + done, part) != 0) abort();  // the call has no way to fail
    done += part;
  }
}

HIDDEN uint32_t arc4random(void) {
  uint32_t value = 0;
  arc4random_buf(&value, sizeof value);
  return value;
}

HIDDEN uint32_t arc4random_uniform(uint32_t bound) {
  if (bound < 2) return 0;
  const uint32_t floor = -bound % bound;  // 2^32 mod bound: values below it are biased
  for (;;) {
    const uint32_t value = arc4random();
    if (value >= floor) return value % bound;
  }
}

// ---- Wiping secrets: a store the compiler must assume is read. ------------

HIDDEN void explicit_bzero(void* buffer, size_t size) {
  memset(buffer, 0, size);
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

// ---- Threads. -------------------------------------------------------------

// Unknown here, so never "single-threaded": the run-time then always takes
// its atomic paths.
HIDDEN char __libc_single_threaded = 0;

// ---- i386: the 32-bit-time calls behind the 64-bit-time stand-ins. --------

#if defined(__i386__)
#include "time32_bridge.h"

HIDDEN int quenxa_fstatat_time32(int dir, const char* path, int flags, struct quenxa_file_status* status) {
  struct stat64 info;
  if (fstatat64(dir, path, &info, flags) != 0) return -1;
  status->dev = info.st_dev;
  status->ino = info.st_ino;
  status->rdev = info.st_rdev;
  status->mode = info.st_mode;
  status->nlink = info.st_nlink;
  status->uid = info.st_uid;
  status->gid = info.st_gid;
  status->size = info.st_size;
  status->blocks = info.st_blocks;
  status->block_size = info.st_blksize;
  // Times are 32-bit here; past 2038 only the 64-bit path answers right.
  status->access_seconds = info.st_atim.tv_sec;
  status->access_nanoseconds = info.st_atim.tv_nsec;
  status->modify_seconds = info.st_mtim.tv_sec;
  status->modify_nanoseconds = info.st_mtim.tv_nsec;
  status->change_seconds = info.st_ctim.tv_sec;
  status->change_nanoseconds = info.st_ctim.tv_nsec;
  return 0;
}

HIDDEN int quenxa_clock_gettime_time32(clockid_t clock, int64_t* seconds, int32_t* nanoseconds) {
  struct timespec now;
  if (clock_gettime(clock, &now) != 0) return -1;
  *seconds = now.tv_sec;
  *nanoseconds = now.tv_nsec;
  return 0;
}

HIDDEN int quenxa_localtime_time32(int32_t seconds, struct tm* result) {
  const time_t at = seconds;
  return localtime_r(&at, result) != NULL ? 0 : -1;
}

HIDDEN int quenxa_cond_timedwait_time32(pthread_cond_t* cond, pthread_mutex_t* mutex, int32_t seconds,
                                        int32_t nanoseconds) {
  const struct timespec until = {seconds, nanoseconds};
  return pthread_cond_timedwait(cond, mutex, &until);
}

HIDDEN int quenxa_nanosleep_time32(int32_t seconds, int32_t nanoseconds, int64_t* left_seconds,
                                   int32_t* left_nanoseconds) {
  const struct timespec wanted = {seconds, nanoseconds};
  struct timespec left = {0, 0};
  const int result = nanosleep(&wanted, &left);
  *left_seconds = left.tv_sec;
  *left_nanoseconds = left.tv_nsec;
  return result;
}
#endif
