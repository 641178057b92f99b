# The four layers, each an object library built from every source in its
# folder. Layer order: rtl <- base <- runtime <- addin.
set(QUENXA_LAYERS rtl base runtime addin)

# The exported entry points and the library's load/unload hook belong to the
# shared object only; tests call the start-up routine themselves.
set(QUENXA_SO_ONLY_SOURCES ${PROJECT_SOURCE_DIR}/addin/abi/library_entry.cpp)

find_package(Threads REQUIRED)
find_library(QUENXA_STATIC_ZLIB NAMES libz.a REQUIRED)

set(QUENXA_LAYER_OBJECTS)
foreach(layer IN LISTS QUENXA_LAYERS)
  file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${layer}/*.cpp ${PROJECT_SOURCE_DIR}/${layer}/*.c)
  list(REMOVE_ITEM layer_sources ${QUENXA_SO_ONLY_SOURCES})
  add_library(quenxa_${layer} OBJECT ${layer_sources})
  target_include_directories(quenxa_${layer} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(quenxa_${layer} PUBLIC QUENXA_ARCH_TEXT="${QUENXA_ARCH}")
  list(APPEND QUENXA_LAYER_OBJECTS $<TARGET_OBJECTS:quenxa_${layer}>)
endforeach()

# Everything but the exports, for unit tests.
add_library(quenxa_static STATIC ${QUENXA_LAYER_OBJECTS})
target_include_directories(quenxa_static PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(quenxa_static PUBLIC QUENXA_ARCH_TEXT="${QUENXA_ARCH}")
target_link_libraries(quenxa_static PUBLIC Threads::Threads ${QUENXA_STATIC_ZLIB} ${CMAKE_DL_LIBS})

# The fuzz build has no deliverable: its targets link the layers directly.
if(QUENXA_FUZZ)
  return()
endif()

# The load hook is linked last, so the loader runs it after every other
# unit's static initialisation.
add_library(quenxa_entry OBJECT ${QUENXA_SO_ONLY_SOURCES})
target_include_directories(quenxa_entry PRIVATE ${PROJECT_SOURCE_DIR})
# Only a deliverable with its own static C++ run-time may free that run-time's
# process-wide pool at unload.
if(QUENXA_SANITIZE)
  target_compile_definitions(quenxa_entry PRIVATE QUENXA_PRIVATE_CXX_RUNTIME=0)
else()
  target_compile_definitions(quenxa_entry PRIVATE QUENXA_PRIVATE_CXX_RUNTIME=1)
endif()

# The deliverable: libquenxax86_64.so or libquenxai386.so.
add_library(quenxa SHARED ${QUENXA_LAYER_OBJECTS} $<TARGET_OBJECTS:quenxa_entry>)
target_include_directories(quenxa PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(quenxa PRIVATE QUENXA_ARCH_TEXT="${QUENXA_ARCH}")
set_target_properties(quenxa PROPERTIES OUTPUT_NAME quenxa${QUENXA_ARCH} PREFIX lib)
set(QUENXA_EXPORTS_MAP ${PROJECT_SOURCE_DIR}/addin/abi/version_script.map)
set_property(TARGET quenxa APPEND PROPERTY LINK_DEPENDS ${QUENXA_EXPORTS_MAP})
target_link_options(quenxa PRIVATE
  -Wl,--version-script=${QUENXA_EXPORTS_MAP}
  -Wl,--exclude-libs,ALL
  -Wl,-Bsymbolic
  -Wl,-z,defs
  -Wl,-z,now)
if(NOT QUENXA_SANITIZE)
  target_link_options(quenxa PRIVATE -static-libstdc++ -static-libgcc)
endif()
target_link_libraries(quenxa PRIVATE Threads::Threads ${QUENXA_STATIC_ZLIB} ${CMAKE_DL_LIBS})
include(${PROJECT_SOURCE_DIR}/cmake/ship_stripped.cmake)
