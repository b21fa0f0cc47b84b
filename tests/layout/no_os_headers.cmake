# Fails when code reaches the OS itself (an OS header, or a local-time call of the
# C library's OS flavours) anywhere under src/ but in the platform's files named
# after an OS (event_linux.cpp, serial_win32.cpp) and the native Windows front end
# (app/win32/, which is user32's by nature). So the rest of src/platform, its
# shared headers included, is held to the same rule as the layers above it. A
# header named after an OS may only be included by files named after one.
#
#   cmake -DSOURCE_DIR=<repo>/src -P no_os_headers.cmake

cmake_minimum_required(VERSION 3.22)

set(os_headers
  "unistd\\.h" "fcntl\\.h" "sys/[^>\"]+" "termios\\.h" "signal\\.h" "csignal"
  "pthread\\.h" "poll\\.h" "dirent\\.h" "pwd\\.h" "grp\\.h" "time\\.h" "dlfcn\\.h"
  "spawn\\.h" "libudev\\.h" "linux/[^>\"]+" "asm/[^>\"]+"
  "[Ww]indows\\.h" "winbase\\.h" "winsock2\\.h" "ws2tcpip\\.h" "io\\.h" "conio\\.h"
  "process\\.h" "direct\\.h")
list(JOIN os_headers "|" os_headers)
set(os_include "^[ \t]*#[ \t]*include[ \t]*[<\"](${os_headers})[>\"]")
set(os_calls "(localtime_r|localtime_s|gmtime_r|gmtime_s)[ \t]*\\(")
set(os_file_name "_(linux|posix|win32)(_[a-z0-9_]+)?\\.(h|cpp)$|^app/win32/")

# Files that still probe the OS themselves while their own change is under way.
# An entry that has become clean fails too, so the list only ever shrinks.
set(not_yet_clean)

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp"
  "${SOURCE_DIR}/*.cpp")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "No sources under '${SOURCE_DIR}'")
endif()

set(faults "")
foreach(file IN LISTS files)
  set(path "${SOURCE_DIR}/${file}")
  string(REGEX MATCH "${os_file_name}" os_file "${file}")

  if(NOT os_file)
    # OS headers and calls, outside the OS's own files.
    file(STRINGS "${path}" found REGEX "${os_include}|${os_calls}")
    list(FIND not_yet_clean "${file}" waiting)
    if(found AND waiting EQUAL -1)
      foreach(line IN LISTS found)
        string(STRIP "${line}" line)
        list(APPEND faults "${file}: ${line}")
      endforeach()
    elseif(NOT found AND NOT waiting EQUAL -1)
      list(APPEND faults
        "${file}: no longer reaches the OS; take it off not_yet_clean in ${CMAKE_CURRENT_LIST_FILE}")
    endif()

    # A header named after an OS, seen from a file that is not.
    file(STRINGS "${path}" found REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*_(linux|posix|win32)\\.h\"")
    foreach(line IN LISTS found)
      string(STRIP "${line}" line)
      list(APPEND faults "${file}: ${line} (only files named after that OS may include it)")
    endforeach()
  endif()
endforeach()

# A ';' in a line splits it; its first part says enough.
list(REMOVE_ITEM faults "")
if(faults)
  list(JOIN faults "\n  " faults)
  message(FATAL_ERROR "OS-specific code outside the OS's own platform files:\n  ${faults}\n"
    "Put it behind a header in src/platform with a source file per OS.")
endif()
list(LENGTH files count)
message(STATUS "${count} files checked: no OS header outside the platform's OS files")
