# Build-speed settings that change no object's meaning.
#
# The linker: mold, else lld, else the compiler's default. Linking the
# sanitized test programs with GNU ld is a noticeable share of a clean build.
include(CheckLinkerFlag)
foreach(linker mold lld)
  string(TOUPPER ${linker} upper)
  check_linker_flag(CXX "-fuse-ld=${linker}" OSTREL_HAVE_${upper})
  if(OSTREL_HAVE_${upper})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()

# With OSTREL_FAST_BUILD a target compiles with the heavy third-party and
# standard headers precompiled (most of a sanitized object's cost is the same
# inline and template code of those headers, generated again in every file).
# Files still compile one by one: unity batches would cut more, but every
# file-local name shared by two files of a batch became a clash that only the
# sanitized build reported.
set(OSTREL_PCH_HEADERS
    <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
    <optional> <set> <string> <string_view> <unordered_map> <utility> <variant>
    <vector> <nlohmann/json.hpp>)

# ostrel_fast_build(<target> [REUSE_PCH_FROM <target>] [PCH <headers>...])
function(ostrel_fast_build target)
  if(NOT OSTREL_FAST_BUILD)
    return()
  endif()
  cmake_parse_arguments(arg "" "REUSE_PCH_FROM" "PCH" ${ARGN})
  if(arg_REUSE_PCH_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_PCH_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${OSTREL_PCH_HEADERS} ${arg_PCH})
  endif()
endfunction()
