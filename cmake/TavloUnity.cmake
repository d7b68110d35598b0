# Fewer, larger compilation units where that changes nothing but the build.
#
# Every unit pays for loading the precompiled header and for the template
# work its headers leave to the end of the unit (seconds each with GCC), so
# many small units cost more than their code. This file
#   - builds AUTOMOC's mocs_compilation.cpp without the precompiled header:
#     for most targets it is empty (their moc files are included by their
#     sources), and an empty unit then costs nothing;
#   - compiles the QML cache units of a module as one unit: each one holds
#     its code in a namespace named after its QML file;
#   - compiles a product library's own sources in groups of a few, each
#     group one unit. A file whose internal names (anonymous namespaces,
#     statics) meet another's in one unit is marked
#     SKIP_UNITY_BUILD_INCLUSION beside it and stays a unit of its own.

set(TAVLO_UNITY_GROUP_SIZE 6 CACHE STRING "Product sources compiled as one unit")
option(TAVLO_UNITY "Compile product sources and QML caches in groups" ON)

# `t`'s C++ sources, absolute, split into generated QML cache units and the
# target's own sources.
function(_tavlo_sources t out_own out_qmlcache)
  get_target_property(sources ${t} SOURCES)
  get_target_property(src_dir ${t} SOURCE_DIR)
  set(own)
  set(cache)
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<" OR NOT s MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${s}")
      set(s "${src_dir}/${s}")
    endif()
    if(s MATCHES "/\\.rcc/qmlcache/.*_(qml|js|mjs)\\.cpp$")
      list(APPEND cache "${s}")
    elseif(s MATCHES "^${CMAKE_SOURCE_DIR}/src/")
      list(APPEND own "${s}")
    endif()
  endforeach()
  set(${out_own} ${own} PARENT_SCOPE)
  set(${out_qmlcache} ${cache} PARENT_SCOPE)
endfunction()

function(tavlo_tune_units dir)
  _tavlo_targets_below(${dir} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      get_target_property(bin_dir ${t} BINARY_DIR)
      set_source_files_properties(${bin_dir}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if(NOT TAVLO_UNITY)
      continue()
    endif()
    _tavlo_sources(${t} own cache)
    set(grouped FALSE)
    list(LENGTH cache n_cache)
    if(n_cache GREATER 1)
      set_source_files_properties(${cache} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP qmlcache)
      set(grouped TRUE)
    endif()
    if(NOT type STREQUAL "EXECUTABLE")
      set(batch)
      set(index 0)
      set(group 0)
      foreach(s IN LISTS own)
        get_source_file_property(alone "${s}" TARGET_DIRECTORY ${t} SKIP_UNITY_BUILD_INCLUSION)
        if(alone)
          continue()
        endif()
        list(APPEND batch "${s}")
        math(EXPR index "${index} + 1")
        if(index EQUAL TAVLO_UNITY_GROUP_SIZE)
          set_source_files_properties(${batch} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP own${group})
          set(grouped TRUE)
          set(batch)
          set(index 0)
          math(EXPR group "${group} + 1")
        endif()
      endforeach()
      list(LENGTH batch n_batch)
      if(n_batch GREATER 1)
        set_source_files_properties(${batch} TARGET_DIRECTORY ${t} PROPERTIES UNITY_GROUP own${group})
        set(grouped TRUE)
      endif()
    endif()
    if(grouped)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
  endforeach()
endfunction()
