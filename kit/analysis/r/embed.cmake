# Writes OUT, a C++ source that holds each R file of SOURCES (paths separated
# by |) as a character array named after the file: head.R becomes kRHead. The
# R code must be plain ASCII, so the script the kit writes reads the same in
# any locale; a byte beyond ASCII stops the build, naming the file.
set(text "// Written by the build from kit/analysis/r/*.R (kit/analysis/r/embed.cmake).\n")
string(APPEND text "#include \"kit/analysis/rcode.h\"\n")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
foreach(source IN LISTS SOURCES)
  get_filename_component(stem "${source}" NAME_WE)
  string(SUBSTRING "${stem}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${stem}" 1 -1 rest)
  file(READ "${source}" hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  if(bytes MATCHES "0x[89a-f]")
    message(FATAL_ERROR "${source}: a byte beyond ASCII (the analysis script is plain ASCII)")
  endif()
  string(REPLACE "0x0a," "0x0a,\n  " bytes "${bytes}")  # one line of R a line
  string(APPEND text "\nconst char kR${first}${rest}[] = {\n  ${bytes}0};\n")
endforeach()
file(WRITE "${OUT}" "${text}")
