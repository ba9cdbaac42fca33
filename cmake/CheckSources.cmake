# Run by tests/layering (cmake -P): every C and C++ file in the given folders is a source of some
# target (the list orbelin_record_sources() wrote at configure time).
#   -DROOT=<project root> -DFOLDERS=<folder>|... -DLISTED=<file of built sources>
cmake_minimum_required(VERSION 3.16)
file(STRINGS ${LISTED} listed)
string(REPLACE "|" ";" folders "${FOLDERS}")
set(missing "")
foreach(folder ${folders})
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.c)
  # Folders named windows/ hold what only the Windows cross build compiles (scripts/build-windows.sh).
  list(FILTER files EXCLUDE REGEX "/windows/")
  foreach(file ${files})
    if(NOT file IN_LIST listed)
      file(RELATIVE_PATH name ${ROOT} ${file})
      list(APPEND missing ${name})
    endif()
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "in no target's source list (add them, or rerun cmake if you just did):\n  ${shown}")
endif()
message(STATUS "every source in ${FOLDERS} is built")
