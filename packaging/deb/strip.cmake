# Run by CPack in the staging folder before it packs it (CPACK_PRE_BUILD_SCRIPTS): strips the
# package's executables as Debian's own tools do, debug symbols and the .comment and .note sections
# that carry only the compiler's name (lintian: binary-has-unneeded-section).
file(GLOB_RECURSE executables ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin/*
     ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
if(executables STREQUAL "")
  message(FATAL_ERROR "no executables to strip in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(executable ${executables})
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${executable}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${executable}: ${status}")
  endif()
endforeach()
