# Adds every direct subdirectory of DIR that has a CMakeLists.txt, in name order.
function(tavlo_add_subdirectories dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# tavlo_add_test(NAME tst_x SOURCES a.cpp LIBS lib... [XVFB] [KEYRING] [QML_DIR dir])
# One executable per unit. Each test runs with a private HOME and XDG folders
# (see tests/run_isolated.sh), headless unless XVFB is given; KEYRING gives it
# a private D-Bus session with an unlocked gnome-keyring (tests/with_keyring.sh).
function(tavlo_add_test)
  cmake_parse_arguments(T "XVFB;KEYRING" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # While several people work in one tree, a test whose sources are still
  # being written is skipped locally; in CI a missing source is an error.
  foreach(src IN LISTS T_SOURCES)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${T_NAME}: missing source ${src}")
      endif()
      message(WARNING "${T_NAME}: skipped, missing source ${src}")
      return()
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  # The test programs' own code is compiled without optimisation (a third
  # faster than -O2); the product libraries they drive keep the build
  # type's flags. Their precompiled headers are made the same way.
  set_property(TARGET ${T_NAME} PROPERTY TAVLO_TEST ON)
  target_compile_options(${T_NAME} PRIVATE -O0)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(T_XVFB)
    set(mode xvfb)
  else()
    set(mode offscreen)
  endif()
  set(wrapper)
  if(T_KEYRING)
    set(wrapper ${CMAKE_SOURCE_DIR}/tests/with_keyring.sh)
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh ${mode} ${wrapper} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  tavlo_schedule_test(${T_NAME})
endfunction()

# The slots `name` takes from scripts/test.sh's resource file and the order
# it starts in (tests/CMakeLists.txt lists both).
function(tavlo_schedule_test name)
  if(name IN_LIST TAVLO_TESTS_WAITING)
    set(slots 1)
  elseif(name IN_LIST TAVLO_TESTS_BUSY)
    set(slots 4)
  else()
    set(slots 2)
  endif()
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "slots:${slots}")
  foreach(entry IN LISTS TAVLO_TESTS_COST)
    if(entry MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
