# The runner for the browser: the core, the stops and main as in the Linux
# build, with the browser's platform layer (platform/web) linked in place of
# platform/linux. Built by `make web` through emcmake into build-web/; the
# page's folder is build-web/web/ (wordrt.js, wordrt.wasm, the page's script
# and styles, the font).
#
# Two files of platform/linux hold no Linux call and serve here as they are:
# the PC timer emulated on the host clock, and the keys of the window (the
# browser's keys arrive as the same keysyms). The keysyms' header is the
# host's xkbcommon one, a list of numbers, reached through a folder of its own
# so that no other host header is seen.
# clang's -Wconversion takes in -Wsign-conversion, which g++'s leaves out in
# C++: the same warnings as the Linux build, so that a file that builds
# there builds here.
target_compile_options(wordrt_core PRIVATE -Wno-sign-conversion)
target_compile_options(wordrt_stops PRIVATE -Wno-sign-conversion)

set(WORDRT_WEB_SOURCES
  platform/web/hostclock_web.cpp platform/web/kernelstats_web.cpp platform/web/signals_web.cpp
  platform/web/sysfile_web.cpp platform/web/tone_web.cpp platform/web/screen_web.cpp platform/web/realtime_web.cpp
  platform/linux/ports_emulated.cpp platform/linux/window_keys.cpp)
set(WORDRT_KEYSYMS_DIR ${CMAKE_BINARY_DIR}/keysyms)
file(MAKE_DIRECTORY ${WORDRT_KEYSYMS_DIR}/xkbcommon)
file(COPY_FILE /usr/include/xkbcommon/xkbcommon-keysyms.h ${WORDRT_KEYSYMS_DIR}/xkbcommon/xkbcommon-keysyms.h
     ONLY_IF_DIFFERENT)
add_library(wordrt_platform_web OBJECT ${WORDRT_WEB_SOURCES})
target_compile_options(wordrt_platform_web PRIVATE ${WORDRT_STRICT} -Wno-sign-conversion)
target_include_directories(wordrt_platform_web SYSTEM PRIVATE ${WORDRT_KEYSYMS_DIR})

set(WORDRT_WEB_DIR ${CMAKE_BINARY_DIR}/web)
file(MAKE_DIRECTORY ${WORDRT_WEB_DIR})
add_executable(wordrt control/main.cpp)
target_compile_options(wordrt PRIVATE ${WORDRT_STRICT} -Wno-sign-conversion)
target_link_libraries(wordrt PRIVATE wordrt_core wordrt_stops wordrt_platform_web)
set_target_properties(wordrt PROPERTIES SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${WORDRT_WEB_DIR})
# Asyncify: every wait of the runner suspends to the browser and resumes in
# the animation frame (or the event) it waited for. The page starts main
# itself once the files are in place, and takes the runner's exits through
# the module's quit (the runtime is kept: a main that suspends returns to
# the page, which is no exit).
target_link_options(wordrt PRIVATE -O2 -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE=1 -sEXPORT_NAME=WordrtModule -sINVOKE_RUN=0 -sENVIRONMENT=web -sFORCE_FILESYSTEM=1
  -sINITIAL_MEMORY=33554432 -sTOTAL_STACK=1048576 "-sEXPORTED_RUNTIME_METHODS=[\"FS\",\"callMain\"]")

# The page beside the runner, and the console font it draws with (unpacked:
# the browser has no zlib of the runner's).
set(WORDRT_PAGE_FILES platform/web/page/wordrt-page.js platform/web/page/wordrt-page.css
  platform/web/page/index.html)
set(WORDRT_PAGE_OUTPUTS)
foreach(file ${WORDRT_PAGE_FILES})
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${WORDRT_WEB_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${file} ${WORDRT_WEB_DIR}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/${file} VERBATIM)
  list(APPEND WORDRT_PAGE_OUTPUTS ${WORDRT_WEB_DIR}/${name})
endforeach()
set(WORDRT_WEB_FONT /usr/share/consolefonts/Uni2-VGA16.psf.gz)
add_custom_command(OUTPUT ${WORDRT_WEB_DIR}/font.psf
  COMMAND sh -c "gzip -dc '${WORDRT_WEB_FONT}' > '${WORDRT_WEB_DIR}/font.psf'"
  DEPENDS ${WORDRT_WEB_FONT} VERBATIM)
add_custom_target(wordrt_page ALL DEPENDS ${WORDRT_PAGE_OUTPUTS} ${WORDRT_WEB_DIR}/font.psf)
