# Release deliverables ship without their symbol table, which would name
# every internal, and without their debug information. The debug file beside
# each (<deliverable>.debug, linked by .gnu_debuglink) keeps both, with the
# same GNU build ID, so a crash address reads back to a function and a source
# line. Its debug sections are compressed (zlib, as gdb and addr2line read
# them): about a third of the size.
if(NOT QUENXA_SANITIZE)
  add_custom_command(TARGET quenxa POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib $<TARGET_FILE:quenxa>
            $<TARGET_FILE:quenxa>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:quenxa>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:quenxa>.debug $<TARGET_FILE:quenxa>
    VERBATIM)
endif()
