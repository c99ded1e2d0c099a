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

# With OSTREL_FAST_BUILD a target compiles as unity batches (most of a
# sanitized object's cost is generating the same inline and template code
# again in every file) and with the heavy third-party and standard headers
# precompiled. A source file that cannot share a batch (a clash of file-local
# names) is marked SKIP_UNITY_BUILD_INCLUSION where it is globbed.
set(OSTREL_PCH_HEADERS
    <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
    <optional> <set> <string> <string_view> <unordered_map> <utility> <variant>
    <vector> <nlohmann/json.hpp>)

# ostrel_fast_build(<target> [NO_UNITY] [REUSE_PCH_FROM <target>] [PCH <headers>...])
function(ostrel_fast_build target)
  if(NOT OSTREL_FAST_BUILD)
    return()
  endif()
  cmake_parse_arguments(arg "NO_UNITY" "REUSE_PCH_FROM" "PCH" ${ARGN})
  if(NOT arg_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(arg_REUSE_PCH_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_PCH_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${OSTREL_PCH_HEADERS} ${arg_PCH})
  endif()
endfunction()
