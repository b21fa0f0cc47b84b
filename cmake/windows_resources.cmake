# tolvane_windows_resources(<target> <description>)
#
# Gives a Windows program its version resource, as Explorer's Properties and
# installers show it: the project's version as FileVersion and ProductVersion,
# ProductName "Tolvane", <description> as FileDescription and the .exe's own name as
# OriginalFilename. Compiled by the toolchain's resource compiler (windres).
#
# A program's manifest or icon goes in an .rc of its own beside this one (an .rc
# holds any number of resources; only the version must be given once):
#   tolvane_windows_resources(tolvane "Tolvane flash writer")
#   target_sources(tolvane PRIVATE tolvane.rc)
set(TOLVANE_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(tolvane_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  # A double quote inside an .rc string is written twice.
  string(REPLACE "\"" "\"\"" TOLVANE_RC_DESCRIPTION "${description}")
  set(TOLVANE_RC_TARGET ${target})
  set(TOLVANE_RC_VERSION "${PROJECT_VERSION}")
  # FILEVERSION takes four numbers.
  set(numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
    ${PROJECT_VERSION_TWEAK})
  list(TRANSFORM numbers REPLACE "^$" "0")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," TOLVANE_RC_VERSION_NUMBERS)
  set(configured ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${TOLVANE_VERSION_RC_TEMPLATE} ${configured} @ONLY)
  # The file name as built, whatever OUTPUT_NAME the target has.
  file(GENERATE OUTPUT ${generated} INPUT ${configured})
  target_sources(${target} PRIVATE ${generated})
endfunction()
