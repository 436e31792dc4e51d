# quorvel_precompile(<target>...): gives the sources that include Asio, Beast
# or nlohmann json one precompiled header of those libraries. The first target
# given (in any call) builds it; the others reuse it, as all targets share the
# same flags. Sources that include none of them skip it: loading a header that
# big would cost them more than it saves. A source that includes the libraries
# only through a header of ours just compiles without it.
set(QUORVEL_PCH_HEADERS
  # Asio 1.74 uses std::exchange without including <utility>.
  <utility>
  <boost/asio.hpp>
  <boost/beast/core/flat_buffer.hpp>
  <boost/beast/http.hpp>
  <nlohmann/json.hpp>)

function(quorvel_precompile)
  foreach(target IN LISTS ARGN)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(users "")
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      if(NOT path MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      file(STRINGS "${path}" includes REGEX "^#include <(boost|nlohmann)/" LIMIT_COUNT 1)
      if(includes)
        list(APPEND users "${path}")
      else()
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    if(NOT users)
      continue()
    endif()
    get_property(owner GLOBAL PROPERTY QUORVEL_PCH_OWNER)
    if(owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
    else()
      target_precompile_headers(${target} PRIVATE ${QUORVEL_PCH_HEADERS})
      set_property(GLOBAL PROPERTY QUORVEL_PCH_OWNER ${target})
    endif()
  endforeach()
endfunction()
