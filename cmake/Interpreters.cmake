# Finds the two interpreters the module is built for.
#   DBACCESS_PY3: the python3 on PATH (or -DDBACCESS_PYTHON3=...).
#   DBACCESS_PY2: a python2.7 that runs, from PATH or pyenv (or -DDBACCESS_PYTHON2=...).
# For each found interpreter: DBACCESS_PYn_EXE, DBACCESS_PYn_INCLUDE,
# DBACCESS_PYn_SUFFIX (extension file suffix) and DBACCESS_PYn_LIBRARY (for
# embedding in C++ tests).

set(DBACCESS_PYTHON3 "" CACHE FILEPATH "Python 3 interpreter (default: python3 on PATH)")
set(DBACCESS_PYTHON2 "" CACHE FILEPATH "Python 2.7 interpreter (default: python2.7 on PATH or in pyenv)")

function(_dbaccess_probe exe out_ok)
  execute_process(COMMAND ${exe} -c "import sys; sys.stdout.write(sys.executable)"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE real ERROR_QUIET)
  if(rc EQUAL 0 AND real)
    set(${out_ok} "${real}" PARENT_SCOPE)
  else()
    set(${out_ok} "" PARENT_SCOPE)
  endif()
endfunction()

function(_dbaccess_describe prefix exe)
  set(script "import sys, sysconfig
v = sysconfig.get_config_var
inc = sysconfig.get_paths()['include']
suffix = v('EXT_SUFFIX') or v('SO') or '.so'
lib = ''
libdir = v('LIBDIR') or ''
ldl = v('LDLIBRARY') or ''
import os
if libdir and ldl and os.path.exists(os.path.join(libdir, ldl)):
    lib = os.path.join(libdir, ldl)
sys.stdout.write(';'.join([inc, suffix, lib]))")
  execute_process(COMMAND ${exe} -c "${script}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot query ${exe}")
  endif()
  list(GET out 0 inc)
  list(GET out 1 suffix)
  list(GET out 2 lib)
  set(${prefix}_EXE "${exe}" PARENT_SCOPE)
  set(${prefix}_INCLUDE "${inc}" PARENT_SCOPE)
  set(${prefix}_SUFFIX "${suffix}" PARENT_SCOPE)
  set(${prefix}_LIBRARY "${lib}" PARENT_SCOPE)
endfunction()

# Python 3
set(_py3 "")
if(DBACCESS_PYTHON3)
  _dbaccess_probe(${DBACCESS_PYTHON3} _py3)
else()
  find_program(_py3_prog NAMES python3)
  if(_py3_prog)
    _dbaccess_probe(${_py3_prog} _py3)
  endif()
endif()
if(NOT _py3)
  message(FATAL_ERROR "no usable python3 found")
endif()
_dbaccess_describe(DBACCESS_PY3 ${_py3})
message(STATUS "Python 3: ${DBACCESS_PY3_EXE} (headers ${DBACCESS_PY3_INCLUDE})")

# Python 2.7
set(_py2 "")
if(DBACCESS_PYTHON2)
  _dbaccess_probe(${DBACCESS_PYTHON2} _py2)
else()
  find_program(_py2_prog NAMES python2.7)
  if(_py2_prog)
    _dbaccess_probe(${_py2_prog} _py2)
  endif()
  if(NOT _py2)
    execute_process(COMMAND pyenv root OUTPUT_VARIABLE _pyenv_root
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
    if(NOT _pyenv_root)
      set(_pyenv_root "$ENV{HOME}/.pyenv")
    endif()
    file(GLOB _py2_candidates "${_pyenv_root}/versions/2.7*/bin/python2.7")
    foreach(c ${_py2_candidates})
      if(NOT _py2)
        _dbaccess_probe(${c} _py2)
      endif()
    endforeach()
  endif()
endif()
if(_py2)
  _dbaccess_describe(DBACCESS_PY2 ${_py2})
  set(DBACCESS_HAVE_PY2 ON)
  message(STATUS "Python 2.7: ${DBACCESS_PY2_EXE} (headers ${DBACCESS_PY2_INCLUDE})")
else()
  set(DBACCESS_HAVE_PY2 OFF)
  message(WARNING "Python 2.7 not found: the Python 2.7 module and its tests are not built")
endif()

# Let scripts find the Python 2.7 interpreter the module was built for.
if(DBACCESS_HAVE_PY2)
  file(WRITE ${CMAKE_BINARY_DIR}/python2.exe "${DBACCESS_PY2_EXE}")
else()
  file(REMOVE ${CMAKE_BINARY_DIR}/python2.exe)
endif()
