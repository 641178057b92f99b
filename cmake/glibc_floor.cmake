# Keeps the release deliverable loadable on glibc 2.17 and newer: every call
# binds to the newest version the floor already had (a table generated from
# the installed libraries), and calls the floor lacks are replaced by hidden
# stand-ins in compat/. Sanitizer and fuzz builds link the run-time
# dynamically and keep the sanitizers' interceptors: they skip all of this.
if(QUENXA_SANITIZE OR QUENXA_FUZZ)
  return()
endif()

set(QUENXA_GLIBC_FLOOR 2.17)
set(floor_dir ${CMAKE_BINARY_DIR}/glibc_floor)
set(QUENXA_GLIBC_FLOOR_DIR ${floor_dir})
set(floor_symver ${floor_dir}/glibc_floor_symver.h)
set(floor_versions ${floor_dir}/glibc_floor_versions.h)

# The C library the compiler links for this architecture, and its siblings.
set(floor_libraries)
foreach(lib libc.so.6 libpthread.so.0 librt.so.1 libdl.so.2 libresolv.so.2 libm.so.6)
  separate_arguments(floor_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${floor_flags} -print-file-name=${lib}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "glibc floor: the compiler finds no ${lib}")
  endif()
  list(APPEND floor_libraries ${path})
endforeach()

add_custom_command(
  OUTPUT ${floor_symver} ${floor_versions}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${floor_dir}
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/glibc_floor_table.sh ${QUENXA_GLIBC_FLOOR} ${floor_symver} ${floor_versions}
          ${floor_libraries}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/glibc_floor_table.sh ${floor_libraries}
  COMMENT "Binding C library calls to glibc ${QUENXA_GLIBC_FLOOR}"
  VERBATIM)
add_custom_target(quenxa_glibc_floor_table DEPENDS ${floor_symver} ${floor_versions})

foreach(target IN LISTS QUENXA_LAYERS ITEMS entry)
  if(TARGET quenxa_${target})
    target_compile_options(quenxa_${target} PRIVATE "SHELL:-include ${floor_symver}")
    add_dependencies(quenxa_${target} quenxa_glibc_floor_table)
  endif()
endforeach()

# The stand-ins see the headers' plain names: no 64-bit redirections.
file(GLOB floor_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/compat/*.c)
add_library(quenxa_glibc_floor OBJECT ${floor_sources})
target_include_directories(quenxa_glibc_floor PRIVATE ${floor_dir})
target_compile_options(quenxa_glibc_floor PRIVATE -U_FILE_OFFSET_BITS -U_TIME_BITS)
add_dependencies(quenxa_glibc_floor quenxa_glibc_floor_table)

target_sources(quenxa_static PRIVATE $<TARGET_OBJECTS:quenxa_glibc_floor>)

# A program or library of its own sources built to the floor: the table,
# the stand-ins, the static C++ run-time, and the libraries where an old
# glibc keeps some of these calls.
function(quenxa_build_to_glibc_floor target)
  target_compile_options(${target} PRIVATE "SHELL:-include ${floor_symver}")
  add_dependencies(${target} quenxa_glibc_floor_table)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:quenxa_glibc_floor>)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  target_link_libraries(${target} PRIVATE
    -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -l:librt.so.1 -l:libdl.so.2 -l:libresolv.so.2
    -Wl,--pop-state)
endfunction()

if(TARGET quenxa)
  quenxa_build_to_glibc_floor(quenxa)
endif()
