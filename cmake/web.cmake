# The embedded pages: npm ci (only when node_modules is missing or older than
# package-lock.json), the page build with esbuild into this build folder's
# dist-web, and the generated asset table compiled into kv_web_assets.
#
# Every build folder builds its own copy of the pages, so build folders used
# side by side never write into each other's output.

set(KV_WEB_DIST "${CMAKE_BINARY_DIR}/dist-web")
set(KV_WEB_GEN "${CMAKE_BINARY_DIR}/generated/web_assets_table.cpp")
set(KV_WEB_EMBED "${CMAKE_COMMAND}" -DDIST=${KV_WEB_DIST} -DOUT=${KV_WEB_GEN} -P ${CMAKE_SOURCE_DIR}/cmake/web_embed.cmake)

find_program(KV_NODE node)
find_program(KV_NPM npm)

file(GLOB_RECURSE KV_WEB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/web-src/*.js ${CMAKE_SOURCE_DIR}/web-src/*.mjs
  ${CMAKE_SOURCE_DIR}/web-src/*.html ${CMAKE_SOURCE_DIR}/web-src/*.css)
list(FILTER KV_WEB_SOURCES EXCLUDE REGEX "\\.test\\.mjs$")

if(KESTROVA_BUILD_WEB AND KV_NODE AND KV_NPM)
  set(KV_NPM_STAMP "${CMAKE_BINARY_DIR}/web/npm-ci.stamp")
  add_custom_command(
    OUTPUT ${KV_NPM_STAMP}
    COMMAND ${CMAKE_COMMAND} -DNPM=${KV_NPM} -DSRC=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/web_npm_ci.cmake
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/web
    COMMAND ${CMAKE_COMMAND} -E touch ${KV_NPM_STAMP}
    DEPENDS ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Installing the page libraries (npm ci)"
    VERBATIM)
  add_custom_command(
    OUTPUT ${KV_WEB_GEN}
    COMMAND ${KV_NODE} ${CMAKE_SOURCE_DIR}/web-src/build.mjs --out ${KV_WEB_DIST} --version ${PROJECT_VERSION}
    COMMAND ${KV_WEB_EMBED}
    DEPENDS ${KV_NPM_STAMP} ${KV_WEB_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/web_embed.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Building the embedded pages"
    VERBATIM)
else()
  # Without the page build, embed a dist-web built earlier by hand
  # (npm run build), or nothing.
  if(KESTROVA_BUILD_WEB)
    message(WARNING "node or npm not found: the pages are not built")
  endif()
  set(KV_WEB_DIST "${CMAKE_SOURCE_DIR}/dist-web")
  set(KV_WEB_EMBED "${CMAKE_COMMAND}" -DDIST=${KV_WEB_DIST} -DOUT=${KV_WEB_GEN} -P ${CMAKE_SOURCE_DIR}/cmake/web_embed.cmake)
  add_custom_command(
    OUTPUT ${KV_WEB_GEN}
    COMMAND ${KV_WEB_EMBED}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/web_embed.cmake
    COMMENT "Embedding prebuilt pages"
    VERBATIM)
endif()

# kv_web_assets itself is declared with the other modules.
target_sources(kv_web_assets PRIVATE ${KV_WEB_GEN})

if(KESTROVA_BUILD_TESTS)
  # The stub of the in-page TeX engine (tests/window/stub_tex_engine.c), built
  # to WebAssembly for the loader's node tests and the window tests.
  find_program(KV_CLANG clang)
  set(KV_STUB_TEX_WASM "${CMAKE_BINARY_DIR}/tests/stub_tex_engine.wasm")
  if(KV_CLANG)
    add_custom_command(
      OUTPUT ${KV_STUB_TEX_WASM}
      COMMAND ${KV_CLANG} --target=wasm32 -O2 -Wall -Wextra -nostdlib -Wl,--no-entry -Wl,--export-dynamic -Wl,--export-table
              -o ${KV_STUB_TEX_WASM} ${CMAKE_SOURCE_DIR}/tests/window/stub_tex_engine.c
      DEPENDS ${CMAKE_SOURCE_DIR}/tests/window/stub_tex_engine.c
      COMMENT "Building the stub TeX engine (WebAssembly)"
      VERBATIM)
    add_custom_target(stub_tex_engine ALL DEPENDS ${KV_STUB_TEX_WASM})
  else()
    message(WARNING "clang not found: the stub TeX engine is not built and the browser compile tests are skipped")
  endif()
  if(KV_NODE)
    add_test(NAME web_js COMMAND ${KV_NODE} --test web-src/ WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    if(KV_CLANG)
      set_tests_properties(web_js PROPERTIES ENVIRONMENT "KESTROVA_STUB_TEX_WASM=${KV_STUB_TEX_WASM}")
    endif()
  endif()
endif()
