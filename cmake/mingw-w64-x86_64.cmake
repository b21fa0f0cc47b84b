# 64-bit Windows, only to run the Windows tests under wine64 where the kernel
# cannot run 32-bit processes (and so no 32-bit Wine): cmake --preset windows64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
# Debian's wine64 package keeps its loader out of PATH.
if(EXISTS /usr/lib/wine/wine64)
  set(TOLVANE_WINE /usr/lib/wine/wine64)
else()
  set(TOLVANE_WINE wine64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
