# The system libraries every target links (OSTREL_DEP_LIBS): shared, or with
# OSTREL_STATIC_DEPS (the default of a Release build) their static archives,
# with the C++ runtime linked statically too. A reuse of a current graph is
# a run of a few tens of milliseconds, and resolving and relocating the
# symbols of the shared ICU, OpenSSL, SQLite and libstdc++ at start-up took
# about a third of it; a static program carries only the parts it calls.
# Such a program is also linked at a fixed address: the tree-sitter tables
# hold some 30,000 pointers that a position-independent program relocates
# (writing, so copying, each page) at every start.
set(_ostrel_static_default OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT OSTREL_SANITIZE AND NOT OSTREL_FUZZ)
  set(_ostrel_static_default ON)
endif()
option(OSTREL_STATIC_DEPS "Link SQLite, OpenSSL, ICU, PCRE2 and the C++ runtime statically" ${_ostrel_static_default})

set(OSTREL_DEP_LIBS SQLite::SQLite3 OpenSSL::Crypto ICU::uc ICU::i18n PkgConfig::PCRE2)
if(OSTREL_STATIC_DEPS)
  # In link order: each archive after those that call into it.
  set(_ostrel_archives)
  foreach(_name IN ITEMS sqlite3 crypto icui18n icuuc icudata pcre2-8)
    string(MAKE_C_IDENTIFIER "OSTREL_ARCHIVE_${_name}" _var)
    find_library(${_var} NAMES lib${_name}.a)
    if(NOT ${_var})
      message(WARNING "lib${_name}.a not found: linking the shared libraries instead")
      set(_ostrel_archives)
      break()
    endif()
    list(APPEND _ostrel_archives ${${_var}})
  endforeach()
  if(_ostrel_archives)
    set(OSTREL_DEP_LIBS ${_ostrel_archives} ${CMAKE_DL_LIBS} m)
    add_link_options(-static-libstdc++ -static-libgcc -no-pie)
  endif()
endif()
