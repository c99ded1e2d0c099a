# The tree-sitter runtime and the thirteen grammars, compiled from the C sources
# that `npm ci` placed under third_party/node_modules (scripts/setup.sh).

set(TS_MODULES ${PROJECT_SOURCE_DIR}/third_party/node_modules)
set(TS_RUNTIME ${TS_MODULES}/tree-sitter/vendor/tree-sitter/lib)
if(NOT EXISTS ${TS_RUNTIME}/src/lib.c)
  message(FATAL_ERROR "tree-sitter sources are missing: run scripts/setup.sh first")
endif()

# Parsing speed matters even in Debug builds: the runtime and the grammars are
# always optimised, and grammar sources are third-party code built without warnings.
add_library(tree_sitter_runtime STATIC ${TS_RUNTIME}/src/lib.c)
target_include_directories(tree_sitter_runtime SYSTEM PUBLIC ${TS_RUNTIME}/include)
target_compile_definitions(tree_sitter_runtime PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree_sitter_runtime PRIVATE -O2 -w)
set_target_properties(tree_sitter_runtime PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)

add_library(tree_sitter_grammars STATIC)
set_target_properties(tree_sitter_grammars PROPERTIES LINKER_LANGUAGE C POSITION_INDEPENDENT_CODE ON)
target_link_libraries(tree_sitter_grammars PUBLIC tree_sitter_runtime)

# Each grammar compiles against its own src/ (ABI 14 and 15 headers differ).
function(ostrel_grammar dir)
  set(src ${TS_MODULES}/${dir}/src)
  set(files ${src}/parser.c)
  if(EXISTS ${src}/scanner.c)
    list(APPEND files ${src}/scanner.c)
  endif()
  foreach(f ${files})
    set_source_files_properties(${f} PROPERTIES
      INCLUDE_DIRECTORIES ${src}
      COMPILE_OPTIONS "-O2;-w")
  endforeach()
  target_sources(tree_sitter_grammars PRIVATE ${files})
endfunction()

foreach(g
    tree-sitter-rust
    tree-sitter-typescript/typescript
    tree-sitter-typescript/tsx
    tree-sitter-javascript
    tree-sitter-python
    tree-sitter-go
    tree-sitter-java
    tree-sitter-c-sharp
    @tree-sitter-grammars/tree-sitter-kotlin
    tree-sitter-ruby
    tree-sitter-php/php
    tree-sitter-cpp
    tree-sitter-c)
  ostrel_grammar(${g})
endforeach()
