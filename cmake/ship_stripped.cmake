# Release deliverables ship without their symbol table, which would name
# every internal. The debug file beside each (<deliverable>.debug, linked by
# .gnu_debuglink) keeps it, so crash reports can still be read.
if(NOT QUENXA_SANITIZE)
  add_custom_command(TARGET quenxa POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:quenxa> $<TARGET_FILE:quenxa>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:quenxa>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:quenxa>.debug $<TARGET_FILE:quenxa>
    VERBATIM)
endif()
