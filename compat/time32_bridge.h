// i386: the 32-bit-time C library calls, reached from the unit that stands in
// for the 64-bit-time entry points (those exist only since glibc 2.34).
// Each answers as the call it wraps; errors in errno.
#pragma once

#if defined(__i386__)

#include <pthread.h>
#include <stdint.h>
#include <time.h>

struct quenxa_file_status {
  uint64_t dev, ino, rdev;
  uint32_t mode, nlink, uid, gid;
  int64_t size, blocks;
  int32_t block_size;
  int64_t access_seconds, modify_seconds, change_seconds;
  int32_t access_nanoseconds, modify_nanoseconds, change_nanoseconds;
};

// fstatat with the AT_* flags; 0 or -1.
int quenxa_fstatat_time32(int dir, const char* path, int flags, struct quenxa_file_status* status);
// clock_gettime; 0 or -1.
int quenxa_clock_gettime_time32(clockid_t clock, int64_t* seconds, int32_t* nanoseconds);
// localtime_r for a time that fits 32 bits; 0 or -1.
int quenxa_localtime_time32(int32_t seconds, struct tm* result);
// pthread_cond_timedwait with a deadline that fits 32 bits.
int quenxa_cond_timedwait_time32(pthread_cond_t* cond, pthread_mutex_t* mutex, int32_t seconds, int32_t nanoseconds);
// nanosleep for a relative time that fits 32 bits; what is left goes to
// `left_*` when interrupted. 0 or -1.
int quenxa_nanosleep_time32(int32_t seconds, int32_t nanoseconds, int64_t* left_seconds, int32_t* left_nanoseconds);

#endif
