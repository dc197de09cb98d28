# Finds the interpreters the module is built for, each with its own folder
# under the build tree:
#   py3     the python3 on PATH (or -DDBACCESS_PYTHON3=...)        -> python3
#           (the C++ tests that embed Python link this one)
#   py2     a python2.7 that runs, from PATH or pyenv
#           (or -DDBACCESS_PYTHON2=...)                            -> python2
#   pyX.Y   every other Python 3.8 or newer in pyenv
#           ($(pyenv root)/versions/*), or only the ones named by
#           -DDBACCESS_PYTHONS="/opt/py/bin/python3.13;python3.12"  -> pythonX.Y
# One interpreter per version: a later candidate of a version already taken
# (the pyenv copy of the python3 on PATH) is left out. An interpreter that
# cannot build the module (does not run, too old, no headers) is reported
# and skipped.
#
# DBACCESS_PY_TAGS lists the tags built; for each, DBACCESS_<tag>_EXE,
# _INCLUDE, _SUFFIX (extension file suffix), _LIBRARY (for embedding),
# _VERSION ("3.12") and _DIR (the folder's name). <build>/pythons.txt lists
# them for scripts, one "tag version folder interpreter" line each.

set(DBACCESS_PYTHON3 "" CACHE FILEPATH "Python 3 interpreter (default: python3 on PATH)")
set(DBACCESS_PYTHON2 "" CACHE FILEPATH "Python 2.7 interpreter (default: python2.7 on PATH or in pyenv)")
set(DBACCESS_PYTHONS "auto" CACHE STRING
    "Further interpreters (names or paths, ;-separated), each built into build/python<X.Y>; \
'auto' = every Python 3.8+ in pyenv; empty = none")

set(DBACCESS_PY_TAGS "")
set(_dbaccess_versions "")

# Describes `exe` into DBACCESS_<tag>_*; sets `out_ok` to the interpreter's
# own path or "" (with `out_why` saying why it cannot build).
function(_dbaccess_describe tag exe out_ok out_why)
  set(script "import sys, os, sysconfig
v = sysconfig.get_config_var
inc = sysconfig.get_paths()['include']
suffix = v('EXT_SUFFIX') or v('SO') or '.so'
lib = ''
libdir = v('LIBDIR') or ''
ldl = v('LDLIBRARY') or ''
if libdir and ldl and os.path.exists(os.path.join(libdir, ldl)):
    lib = os.path.join(libdir, ldl)
sys.stdout.write(';'.join([sys.executable, '%d.%d' % sys.version_info[:2], inc, suffix, lib]))")
  execute_process(COMMAND ${exe} -c "${script}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_QUIET)
  set(${out_ok} "" PARENT_SCOPE)
  list(LENGTH out n)
  if(NOT rc EQUAL 0 OR NOT n EQUAL 5)
    set(${out_why} "does not run" PARENT_SCOPE)
    return()
  endif()
  list(GET out 0 real)
  list(GET out 1 version)
  list(GET out 2 inc)
  list(GET out 3 suffix)
  list(GET out 4 lib)
  set(${out_why} "" PARENT_SCOPE)
  set(DBACCESS_${tag}_VERSION "${version}" PARENT_SCOPE)
  if(NOT version VERSION_EQUAL 2.7 AND version VERSION_LESS 3.8)
    set(${out_why} "Python ${version} is older than 3.8" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${inc}/Python.h")
    set(${out_why} "Python ${version} has no headers (${inc}/Python.h)" PARENT_SCOPE)
    return()
  endif()
  # Its headers must take the compatibility header.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(probe_src ${CMAKE_BINARY_DIR}/python_probe/probe.cc)
  file(WRITE ${probe_src} "#include \"module/py_compat.h\"\nint Probe() { return PY_VERSION_HEX; }\n")
  try_compile(compiles ${CMAKE_BINARY_DIR}/python_probe/${version} ${probe_src}
              CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${inc};${CMAKE_SOURCE_DIR}"
              CXX_STANDARD 20 OUTPUT_VARIABLE probe_out)
  if(NOT compiles)
    set(${out_why} "Python ${version}: its headers do not compile with module/py_compat.h" PARENT_SCOPE)
    return()
  endif()
  set(${out_ok} "${real}" PARENT_SCOPE)
  set(DBACCESS_${tag}_EXE "${real}" PARENT_SCOPE)
  set(DBACCESS_${tag}_INCLUDE "${inc}" PARENT_SCOPE)
  set(DBACCESS_${tag}_SUFFIX "${suffix}" PARENT_SCOPE)
  set(DBACCESS_${tag}_LIBRARY "${lib}" PARENT_SCOPE)
endfunction()

# Takes `exe` as `tag` (or, with tag "", as py<X.Y>) unless its version is
# taken already, or `want` ("2.7", "3" or "") is not its version; says why
# when it cannot (a status line only for what `quiet` matches: the versions
# a search meets but does not want).
macro(_dbaccess_take tag exe want quiet)
  set(_take_tag "${tag}")
  set(_probe_tag "${tag}")
  if(NOT _probe_tag)
    set(_probe_tag probe)
  endif()
  _dbaccess_describe(${_probe_tag} "${exe}" _take_ok _take_why)
  set(_take_version "${DBACCESS_${_probe_tag}_VERSION}")
  if(_take_ok AND NOT "${want}" STREQUAL "" AND NOT _take_version MATCHES "^${want}")
    set(_take_ok "")
    set(_take_why "Python ${_take_version}, not ${want}")
  endif()
  if(NOT _take_tag)
    set(_take_tag "py${_take_version}")
  endif()
  if(NOT _take_ok AND NOT "${quiet}" STREQUAL "" AND _take_why MATCHES "${quiet}")
    message(STATUS "Python ${exe}: ${_take_why}; left out")
  elseif(NOT _take_ok)
    message(WARNING "Python ${exe}: ${_take_why}; the module is not built for it")
  elseif(_take_version IN_LIST _dbaccess_versions)
    message(STATUS "Python ${_take_version} at ${exe}: that version is built already; left out")
  else()
    foreach(_part EXE INCLUDE SUFFIX LIBRARY VERSION)
      set(DBACCESS_${_take_tag}_${_part} "${DBACCESS_${_probe_tag}_${_part}}")
    endforeach()
    if(_take_tag STREQUAL "py3")
      set(DBACCESS_${_take_tag}_DIR python3)
    elseif(_take_tag STREQUAL "py2")
      set(DBACCESS_${_take_tag}_DIR python2)
    else()
      set(DBACCESS_${_take_tag}_DIR python${_take_version})
    endif()
    list(APPEND DBACCESS_PY_TAGS ${_take_tag})
    list(APPEND _dbaccess_versions ${_take_version})
    message(STATUS "Python ${_take_version}: ${DBACCESS_${_take_tag}_EXE} -> ${DBACCESS_${_take_tag}_DIR}")
  endif()
endmacro()

execute_process(COMMAND pyenv root OUTPUT_VARIABLE _pyenv_root
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
if(NOT _pyenv_root)
  set(_pyenv_root "$ENV{HOME}/.pyenv")
endif()

# Python 3, required.
set(_py3 "${DBACCESS_PYTHON3}")
if(NOT _py3)
  find_program(_py3_prog NAMES python3)
  set(_py3 "${_py3_prog}")
endif()
if(_py3)
  _dbaccess_take(py3 "${_py3}" "3" "")
endif()
if(NOT "py3" IN_LIST DBACCESS_PY_TAGS)
  message(FATAL_ERROR "no usable python3 found")
endif()

# Python 2.7: the first of PATH and pyenv that runs.
set(_py2_candidates "")
if(DBACCESS_PYTHON2)
  list(APPEND _py2_candidates "${DBACCESS_PYTHON2}")
else()
  find_program(_py2_prog NAMES python2.7)
  if(_py2_prog)
    list(APPEND _py2_candidates "${_py2_prog}")
  endif()
  file(GLOB _py2_pyenv "${_pyenv_root}/versions/2.7*/bin/python2.7")
  list(APPEND _py2_candidates ${_py2_pyenv})
endif()
foreach(c ${_py2_candidates})
  if(NOT "py2" IN_LIST DBACCESS_PY_TAGS)
    # A refusing PATH shim is expected (pyenv's, when 2.7 is not selected).
    if(DBACCESS_PYTHON2)
      _dbaccess_take(py2 "${c}" "2.7" "")
    else()
      _dbaccess_take(py2 "${c}" "2.7" "does not run")
    endif()
  endif()
endforeach()
if("py2" IN_LIST DBACCESS_PY_TAGS)
  set(DBACCESS_HAVE_PY2 ON)
else()
  set(DBACCESS_HAVE_PY2 OFF)
  message(WARNING "Python 2.7 not found: the Python 2.7 module and its tests are not built")
endif()

# Further Python 3 versions.
set(_more "")
if(DBACCESS_PYTHONS STREQUAL "auto")
  file(GLOB _more "${_pyenv_root}/versions/3.*/bin/python3")
  # In version order: 3.8 before 3.10.
  list(SORT _more COMPARE NATURAL)
else()
  foreach(name ${DBACCESS_PYTHONS})
    if(IS_ABSOLUTE "${name}")
      list(APPEND _more "${name}")
    else()
      find_program(_named_prog NAMES ${name} NO_CACHE)
      if(_named_prog)
        list(APPEND _more "${_named_prog}")
      else()
        message(WARNING "Python ${name}: not found; the module is not built for it")
      endif()
    endif()
  endforeach()
endif()
foreach(c ${_more})
  if(DBACCESS_PYTHONS STREQUAL "auto")
    _dbaccess_take("" "${c}" "" "older than 3.8")
  else()
    _dbaccess_take("" "${c}" "" "")
  endif()
endforeach()

# Let scripts find the interpreters the module was built for.
set(_listing "")
foreach(tag ${DBACCESS_PY_TAGS})
  string(APPEND _listing "${tag} ${DBACCESS_${tag}_VERSION} ${DBACCESS_${tag}_DIR} ${DBACCESS_${tag}_EXE}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/pythons.txt "${_listing}")
if(DBACCESS_HAVE_PY2)
  file(WRITE ${CMAKE_BINARY_DIR}/python2.exe "${DBACCESS_py2_EXE}")
else()
  file(REMOVE ${CMAKE_BINARY_DIR}/python2.exe)
endif()
