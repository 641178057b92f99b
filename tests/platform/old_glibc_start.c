// The program start for a host built to the glibc floor. New start files call
// __libc_start_main@GLIBC_2.34 with no init routine and leave the program's
// constructors to it; older glibc has only the earlier entry, which runs the
// constructors only through that routine. So the host binds to the earlier
// entry and hands it a routine that runs them.
#include <stddef.h>

#include "glibc_floor_versions.h"

typedef void (*InitArrayEntry)(int, char**, char**);
extern InitArrayEntry __preinit_array_start[] __attribute__((visibility("hidden")));
extern InitArrayEntry __preinit_array_end[] __attribute__((visibility("hidden")));
extern InitArrayEntry __init_array_start[] __attribute__((visibility("hidden")));
extern InitArrayEntry __init_array_end[] __attribute__((visibility("hidden")));
extern void _init(void);

static void RunConstructors(int argc, char** argv, char** env) {
  for (InitArrayEntry* entry = __preinit_array_start; entry < __preinit_array_end; ++entry) (*entry)(argc, argv, env);
  _init();
  for (InitArrayEntry* entry = __init_array_start; entry < __init_array_end; ++entry) (*entry)(argc, argv, env);
}

typedef int (*MainFunction)(int, char**, char**);
extern int quenxa_old_libc_start_main(MainFunction main, int argc, char** argv, void (*init)(int, char**, char**),
                                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end);
__asm__(".symver quenxa_old_libc_start_main," QUENXA_GLIBC___libc_start_main);

__attribute__((visibility("hidden"))) int __libc_start_main(MainFunction main, int argc, char** argv,
                                                            void (*init)(int, char**, char**), void (*fini)(void),
                                                            void (*rtld_fini)(void), void* stack_end) {
  return quenxa_old_libc_start_main(main, argc, argv, init != NULL ? init : RunConstructors, fini, rtld_fini,
                                    stack_end);
}
