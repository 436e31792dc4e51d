# Chooses the yt-dlp executable that quorvel_tools embeds: QUORVEL_YTDLP_BINARY
# when set, else (Linux) a single-file yt-dlp built from Debian's newest
# package, or the installed one when that can't be had.
# QUORVEL_YTDLP_EMBEDDED names the chosen file for the tests.
if(QUORVEL_YTDLP_BINARY)
  get_filename_component(QUORVEL_YTDLP_EMBEDDED "${QUORVEL_YTDLP_BINARY}" ABSOLUTE)
  if(NOT EXISTS "${QUORVEL_YTDLP_EMBEDDED}")
    message(FATAL_ERROR "QUORVEL_YTDLP_BINARY names no file: ${QUORVEL_YTDLP_EMBEDDED}")
  endif()
else()
  if(WIN32 OR CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "Set QUORVEL_YTDLP_BINARY to the yt-dlp.exe to embed")
  endif()
  set(QUORVEL_YTDLP_PACKAGE "/usr/lib/python3/dist-packages/yt_dlp" CACHE PATH
      "The installed yt_dlp Python package, bundled when no newer one can be fetched")
  option(QUORVEL_YTDLP_FETCH "Fetch Debian's newest yt-dlp package to embed" ON)
  set(QUORVEL_YTDLP_SUITE "unstable" CACHE STRING "The Debian suite yt-dlp is fetched from")
  set(QUORVEL_YTDLP_MIRROR "http://deb.debian.org/debian" CACHE STRING "The Debian mirror yt-dlp is fetched from")
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(ytdlp_cache_default "$ENV{XDG_CACHE_HOME}/quorvel-build/yt-dlp")
  else()
    set(ytdlp_cache_default "$ENV{HOME}/.cache/quorvel-build/yt-dlp")
  endif()
  # Outside the build folder, so every build folder and a fresh one reuse the download.
  set(QUORVEL_YTDLP_DEB_CACHE "${ytdlp_cache_default}" CACHE PATH "Where the fetched yt-dlp package is kept")
  if(NOT EXISTS "${QUORVEL_YTDLP_PACKAGE}/__init__.py")
    message(FATAL_ERROR "No yt_dlp package in ${QUORVEL_YTDLP_PACKAGE}: run scripts/install-deps.sh")
  endif()
  set(QUORVEL_YTDLP_EMBEDDED "${CMAKE_BINARY_DIR}/ytdlp-bundle/yt-dlp")
  set(bundle_script "${PROJECT_SOURCE_DIR}/scripts/build-ytdlp-bundle.sh")
  set(bundle_args --cache "${QUORVEL_YTDLP_DEB_CACHE}" --suite "${QUORVEL_YTDLP_SUITE}"
      --mirror "${QUORVEL_YTDLP_MIRROR}" --installed "${QUORVEL_YTDLP_PACKAGE}")
  if(NOT QUORVEL_YTDLP_FETCH)
    list(APPEND bundle_args --no-fetch)
  endif()
  add_custom_command(
    OUTPUT "${QUORVEL_YTDLP_EMBEDDED}" "${QUORVEL_YTDLP_EMBEDDED}.source"
    COMMAND "${bundle_script}" "${QUORVEL_YTDLP_EMBEDDED}" ${bundle_args}
    # version.py changes with every release of the installed package.
    DEPENDS "${bundle_script}" "${QUORVEL_YTDLP_PACKAGE}/version.py"
    COMMENT "Bundling yt-dlp into one file"
    VERBATIM)
  add_custom_target(quorvel_ytdlp_bundle DEPENDS "${QUORVEL_YTDLP_EMBEDDED}")
  add_dependencies(quorvel_tools quorvel_ytdlp_bundle)
endif()
quorvel_embed(quorvel_tools ytdlp "${QUORVEL_YTDLP_EMBEDDED}")
