# quorvel_precompile(<set> <target>...): gives the sources of each target that
# include the libraries of <set> one precompiled header of them.
#   ASIO_BEAST  Asio and Beast
#   GTEST       GoogleTest
# The first target given a set builds its header; later ones reuse it, as all
# targets share the same flags. A target takes one set. Sources that include
# none of the set's libraries (directly) skip it: loading a header this big
# costs a source more than parsing what it does include. nlohmann json is left
# out for that reason: its users gain no more than loading the larger header
# costs them.
set(QUORVEL_PCH_ASIO_BEAST_HEADERS
  # Asio 1.74 uses std::exchange without including <utility>.
  <utility>
  <boost/asio.hpp>
  <boost/beast/core/flat_buffer.hpp>
  <boost/beast/http.hpp>)
set(QUORVEL_PCH_ASIO_BEAST_INCLUDES "^#include <boost/(asio|beast)")
set(QUORVEL_PCH_GTEST_HEADERS <gtest/gtest.h>)
set(QUORVEL_PCH_GTEST_INCLUDES "^#include <gtest/")

function(quorvel_precompile set)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(users "")
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      if(NOT path MATCHES "\\.cpp$")
        continue()
      endif()
      file(STRINGS "${path}" includes REGEX "${QUORVEL_PCH_${set}_INCLUDES}" LIMIT_COUNT 1)
      if(includes)
        list(APPEND users "${path}")
      else()
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(NOT users)
      continue()
    endif()
    get_property(owner GLOBAL PROPERTY QUORVEL_PCH_${set}_OWNER)
    if(owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${target} PRIVATE ${QUORVEL_PCH_${set}_HEADERS})
      set_property(GLOBAL PROPERTY QUORVEL_PCH_${set}_OWNER ${target})
    endif()
  endforeach()
endfunction()
