# The four layers, each an object library built from every source in its
# folder. Layer order: rtl <- base <- runtime <- addin; a layer sees and
# links only those before it.
set(QUENXA_LAYERS rtl base runtime addin)

# The exported entry points and the library's load/unload hook belong to the
# shared object only; tests call the start-up routine themselves.
set(QUENXA_SO_ONLY_SOURCES ${PROJECT_SOURCE_DIR}/addin/abi/library_entry.cpp)

find_package(Threads REQUIRED)
find_library(QUENXA_STATIC_ZLIB NAMES libz.a REQUIRED)

# Each layer compiles against an include tree that holds only itself and
# the layers below it (links into the source tree), so including a header
# of a higher layer fails to build; each layer links the one below it.
set(QUENXA_LAYER_OBJECTS)
set(visible_layers)
set(lower_layer)
foreach(layer IN LISTS QUENXA_LAYERS)
  list(APPEND visible_layers ${layer})
  set(include_tree ${CMAKE_BINARY_DIR}/layer_include/${layer})
  file(MAKE_DIRECTORY ${include_tree})
  foreach(visible IN LISTS visible_layers)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${visible} ${include_tree}/${visible} SYMBOLIC)
  endforeach()
  set(QUENXA_${layer}_INCLUDE_TREE ${include_tree})

  file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${layer}/*.cpp ${PROJECT_SOURCE_DIR}/${layer}/*.c)
  list(REMOVE_ITEM layer_sources ${QUENXA_SO_ONLY_SOURCES})
  add_library(quenxa_${layer} OBJECT ${layer_sources})
  target_include_directories(quenxa_${layer} PRIVATE ${include_tree})
  target_compile_definitions(quenxa_${layer} PUBLIC QUENXA_ARCH_TEXT="${QUENXA_ARCH}")
  if(lower_layer)
    target_link_libraries(quenxa_${layer} PUBLIC quenxa_${lower_layer})
  endif()
  target_link_libraries(quenxa_${layer} PRIVATE quenxa_warnings)
  list(APPEND QUENXA_LAYER_OBJECTS $<TARGET_OBJECTS:quenxa_${layer}>)
  set(lower_layer ${layer})
endforeach()
target_link_libraries(quenxa_rtl PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
target_link_libraries(quenxa_base PUBLIC ${QUENXA_STATIC_ZLIB})

# Everything but the exports, for unit tests.
add_library(quenxa_static STATIC ${QUENXA_LAYER_OBJECTS})
target_include_directories(quenxa_static PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(quenxa_static PUBLIC QUENXA_ARCH_TEXT="${QUENXA_ARCH}")
# Tests, benchmarks and fuzz targets build under the same warnings.
target_link_libraries(quenxa_static PUBLIC Threads::Threads ${QUENXA_STATIC_ZLIB} ${CMAKE_DL_LIBS} quenxa_warnings)

# The fuzz build has no deliverable: its targets link the layers directly.
if(QUENXA_FUZZ)
  return()
endif()

# The load hook is linked last, so the loader runs it after every other
# unit's static initialisation.
add_library(quenxa_entry OBJECT ${QUENXA_SO_ONLY_SOURCES})
target_include_directories(quenxa_entry PRIVATE ${QUENXA_addin_INCLUDE_TREE})
# Only a deliverable with its own static C++ run-time may free that run-time's
# process-wide pool at unload.
if(QUENXA_SANITIZE)
  target_compile_definitions(quenxa_entry PRIVATE QUENXA_PRIVATE_CXX_RUNTIME=0)
else()
  target_compile_definitions(quenxa_entry PRIVATE QUENXA_PRIVATE_CXX_RUNTIME=1)
endif()
target_link_libraries(quenxa_entry PRIVATE quenxa_warnings)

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
