# One precompiled header for every target that builds against Qt.
#
# GCC takes a precompiled header only where every macro defined while it was
# made is defined the same way (a unit may define more). So it is made with
# just what every Qt target defines (QT_CORE_LIB, QT_NO_DEBUG and the build
# type's flags), and the other modules' headers are found through their
# include folders alone, without their QT_<MODULE>_LIB definitions. A unit
# for which GCC refuses it falls back to parsing the headers, with a
# -Winvalid-pch warning in the build log.

# A precompiled header target: `header` made with Qt6::Core's definitions,
# the extra ones given, and the include folders of the modules given.
function(_tavlo_make_pch name header)
  cmake_parse_arguments(P "" "" "MODULES;DEFINITIONS;OPTIONS" ${ARGN})
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/pch_anchor.cpp)
  target_link_libraries(${name} PRIVATE Qt6::Core PkgConfig::SQLITE3)
  target_compile_definitions(${name} PRIVATE ${P_DEFINITIONS})
  target_compile_options(${name} PRIVATE ${P_OPTIONS})
  foreach(module IN LISTS P_MODULES)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/${header})
endfunction()

set(_tavlo_pch_modules Concurrent Network Gui Qml QmlIntegration QmlModels Quick OpenGL)
_tavlo_make_pch(tavlo_pch tavlo_pch.h MODULES ${_tavlo_pch_modules})
# The same with QtTest's headers, for the test programs, made without
# optimisation as they are compiled (GCC takes a header only at the same
# level). QtTest's headers test QT_GUI_LIB and QT_NETWORK_LIB: one is made
# with both defined, for the tests that link both (nearly all), one with
# neither.
_tavlo_make_pch(tavlo_pch_test tavlo_pch_test.h MODULES ${_tavlo_pch_modules} Test
                DEFINITIONS QT_GUI_LIB QT_NETWORK_LIB QT_TESTLIB_LIB OPTIONS -O0)
# clang needs only the first: it takes a header whatever else a unit defines.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  _tavlo_make_pch(tavlo_pch_core_test tavlo_pch_test.h MODULES ${_tavlo_pch_modules} Test
                  DEFINITIONS QT_TESTLIB_LIB OPTIONS -O0)
endif()

# The Qt modules (Qt6::Core, Qt6::Gui, ...) that `target` links, directly or
# through our targets and Qt's own.
function(_tavlo_qt_modules target out)
  set(seen)
  set(modules)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt6::")
      list(APPEND modules ${t})
    endif()
    set(libs)
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib MATCHES "^Qt::(.*)$")
        set(lib "Qt6::${CMAKE_MATCH_1}")
      endif()
      if(TARGET ${lib})
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

function(_tavlo_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tavlo_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives the shared header to every C++ target below `dir` that links Qt.
function(tavlo_use_shared_pch dir)
  _tavlo_targets_below(${dir} targets)
  foreach(t IN LISTS targets)
    if(t MATCHES "^tavlo_pch")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(has_cxx FALSE)
    foreach(s IN LISTS sources)
      if(s MATCHES "\\.(cpp|cxx|cc)$")
        set(has_cxx TRUE)
        break()
      endif()
    endforeach()
    if(NOT has_cxx)
      continue()
    endif()
    _tavlo_qt_modules(${t} modules)
    if(NOT "Qt6::Core" IN_LIST modules)
      continue()
    endif()
    get_target_property(is_test ${t} TAVLO_TEST)
    if(is_test)
      # QtTest's headers test QT_TESTCASE_BUILDDIR, which differs for every
      # test folder; no test looks up test data by it (QFINDTESTDATA).
      target_compile_options(${t} PRIVATE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
      # GCC refuses a header made without a macro the unit defines when the
      # header tests it, as QtTest's do with QT_GUI_LIB and QT_NETWORK_LIB:
      # the few tests that link one of the two modules only parse their own.
      # clang takes a header whatever else a unit defines, so there the one
      # made with both modules' headers serves every test.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang"
         OR ("Qt6::Gui" IN_LIST modules AND "Qt6::Network" IN_LIST modules))
        target_precompile_headers(${t} REUSE_FROM tavlo_pch_test)
      elseif(NOT "Qt6::Gui" IN_LIST modules AND NOT "Qt6::Network" IN_LIST modules)
        target_precompile_headers(${t} REUSE_FROM tavlo_pch_core_test)
      endif()
    else()
      target_precompile_headers(${t} REUSE_FROM tavlo_pch)
    endif()
  endforeach()
endfunction()
