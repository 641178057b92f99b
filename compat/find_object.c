// The unwinder's lookup of the object that holds a code address (glibc 2.35),
// built on dl_iterate_phdr, which every glibc has. The static C++ run-time
// finds its unwind tables through it, so exceptions depend on it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

struct Search {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int VisitObject(struct dl_phdr_info* info, size_t size, void* data) {
  struct Search* search = (struct Search*)data;
  (void)size;
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  int inside = 0;
  const ElfW(Phdr)* eh_frame = NULL;
  const ElfW(Phdr)* dynamic = NULL;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* header = &info->dlpi_phdr[i];
    if (header->p_type == PT_LOAD) {
      const uintptr_t from = info->dlpi_addr + header->p_vaddr;
      const uintptr_t to = from + header->p_memsz;
      if (from < start) start = from;
      if (to > end) end = to;
      if (search->address >= from && search->address < to) inside = 1;
    } else if (header->p_type == PT_GNU_EH_FRAME) {
      eh_frame = header;
    } else if (header->p_type == PT_DYNAMIC) {
      dynamic = header;
    }
  }
  if (!inside) return 0;
  struct dl_find_object* result = search->result;
  memset(result, 0, sizeof *result);
  result->dlfo_map_start = (void*)start;
  result->dlfo_map_end = (void*)end;
  result->dlfo_eh_frame = eh_frame != NULL ? (void*)(info->dlpi_addr + eh_frame->p_vaddr) : NULL;
#if DLFO_STRUCT_HAS_EH_DBASE
  // Data-relative unwind entries count from the object's global offset table.
  if (dynamic != NULL) {
    for (const ElfW(Dyn)* entry = (const ElfW(Dyn)*)(info->dlpi_addr + dynamic->p_vaddr); entry->d_tag != DT_NULL;
         ++entry) {
      if (entry->d_tag == DT_PLTGOT) {
        result->dlfo_eh_dbase = (void*)entry->d_un.d_ptr;
        break;
      }
    }
  }
#else
  (void)dynamic;
#endif
  search->found = 1;
  return 1;
}

__attribute__((visibility("hidden"))) int _dl_find_object(void* address, struct dl_find_object* result) {
  struct Search search = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(VisitObject, &search);
  return search.found ? 0 : -1;
}
