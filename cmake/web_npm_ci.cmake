# npm ci, skipped when node_modules was installed from this very
# package-lock.json (its hash is kept beside the packages).
#   cmake -DNPM=<npm> -DSRC=<source dir> -P web_npm_ci.cmake
set(_lock "${SRC}/package-lock.json")
set(_mark "${SRC}/node_modules/.kestrova-lock-sha256")
# Build folders built side by side share node_modules: one install at a
# time. file(LOCK) empties the file it locks, and npm ci removes
# node_modules, so the lock file lives in the temporary folder.
string(SHA1 _src_id "${SRC}")
file(LOCK "/tmp/kestrova-npm-${_src_id}.lock" GUARD PROCESS TIMEOUT 900)
file(SHA256 "${_lock}" _want)
if(EXISTS "${_mark}")
  file(READ "${_mark}" _have)
  if(_have STREQUAL _want)
    return()
  endif()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${SRC}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${_rc})")
endif()
file(WRITE "${_mark}" "${_want}")
