# zephrin_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                  [DISPLAY] [WM] [SERIAL] [TIMEOUT <seconds>] [ENV <VAR=value...>]
#                  [ARGS <arguments...>])
# zephrin_add_test(NAME <name> EXECUTABLE <test target> [ARGS <arguments...>] ...)
#
# Builds a QtTest executable and registers it with CTest.
#   DISPLAY     runs it under its own Xvfb server (widgets, pixels, browser views);
#               without it the test runs with QT_QPA_PLATFORM=offscreen.
#   WM          also starts openbox in that server (focus, activation and move tests).
#   SERIAL      never runs beside another test (fixed ports, global grabs).
#   ARGS        passed to the executable, e.g. the names of the test functions to run.
#   EXECUTABLE  registers one more run of a test executable built by another call, so that a
#               long test's functions can run beside each other (split with ARGS).
function(zephrin_add_test)
  cmake_parse_arguments(T "DISPLAY;WM;SERIAL" "NAME;TIMEOUT;EXECUTABLE" "SOURCES;LIBS;ENV;ARGS"
                        ${ARGN})
  set(exe ${T_EXECUTABLE})
  if(NOT exe)
    set(exe ${T_NAME})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  endif()
  if(T_DISPLAY OR T_WM)
    set(wm 0)
    if(T_WM)
      set(wm 1)
    endif()
    add_test(NAME ${T_NAME}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/with-display ${wm} $<TARGET_FILE:${exe}> ${T_ARGS})
    set(env "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${T_NAME} COMMAND $<TARGET_FILE:${exe}> ${T_ARGS})
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  list(APPEND env "ZEPHRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZEPHRIN_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
       ${T_ENV})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
  if(T_DISPLAY OR T_WM)
    # scripts/sanitize tells the tests with a display apart.
    set_tests_properties(${T_NAME} PROPERTIES LABELS display)
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()
