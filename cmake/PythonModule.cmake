# The manager and module folders add their sources with
# dbaccess_add_python_sources(); dbaccess_define_python_modules() then builds,
# per interpreter tag of DBACCESS_PY_TAGS (cmake/Interpreters.cmake), a
# static library of them (dbaccess_py3, dbaccess_py2, dbaccess_py3.12 ...)
# and the extension module _PyDBAccessMgr in that interpreter's folder
# (<build>/python3, <build>/python2, <build>/python3.12 ...), beside the
# proxy module PyDBAccessMgr.py generated from it (and, for Python 3, its
# stub PyDBAccessMgr.pyi).

set_property(GLOBAL PROPERTY DBACCESS_PY_SOURCES "")

function(dbaccess_add_python_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY DBACCESS_PY_SOURCES ${abs})
  endforeach()
endfunction()

function(_dbaccess_python_target tag)
  set(include ${DBACCESS_${tag}_INCLUDE})
  set(out_dir ${CMAKE_BINARY_DIR}/${DBACCESS_${tag}_DIR})
  get_property(srcs GLOBAL PROPERTY DBACCESS_PY_SOURCES)
  set(lib dbaccess_${tag})
  add_library(${lib} STATIC ${srcs})
  target_include_directories(${lib} PUBLIC ${include})
  target_link_libraries(${lib} PUBLIC dbaccess_core)
  # Python 2.7's headers predate C++17 and use `register`.
  target_compile_options(${lib} PRIVATE -Wno-register -Wno-missing-field-initializers -fno-strict-aliasing)

  set(mod _PyDBAccessMgr_${tag})
  add_library(${mod} MODULE ${CMAKE_SOURCE_DIR}/module/module_entry.cc)
  target_include_directories(${mod} PRIVATE ${include})
  target_compile_options(${mod} PRIVATE -Wno-register)
  target_link_libraries(${mod} PRIVATE ${lib} Threads::Threads ${CMAKE_DL_LIBS})
  # Keep the static libraries' symbols private to the module.
  target_link_options(${mod} PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(${mod} PROPERTIES
    OUTPUT_NAME _PyDBAccessMgr PREFIX "" SUFFIX "${DBACCESS_${tag}_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${out_dir})
  # The proxy (and for Python 3 tools its stub) is generated from the module
  # just built (its own table), by the interpreter it was built for.
  set(outputs ${out_dir}/PyDBAccessMgr.py)
  if(NOT DBACCESS_${tag}_VERSION VERSION_LESS 3)
    list(APPEND outputs ${out_dir}/PyDBAccessMgr.pyi)
  endif()
  add_custom_command(TARGET ${mod} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ${DBACCESS_PY_TEST_ENV}
            ${DBACCESS_${tag}_EXE} ${CMAKE_SOURCE_DIR}/python/gen_proxy.py ${out_dir} ${outputs}
    COMMENT "Generating ${outputs}")
  # A generator change alone also regenerates.
  set_property(TARGET ${mod} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/python/gen_proxy.py)
endfunction()

# C++ tests that embed Python 3 and link the Python 3 flavour of the manager.
set_property(GLOBAL PROPERTY DBACCESS_PY3_GTESTS "")
function(dbaccess_add_python_gtest target)
  set_property(GLOBAL APPEND PROPERTY DBACCESS_PY3_GTESTS ${target})
  set(srcs "")
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  set_property(GLOBAL PROPERTY DBACCESS_PY3_GTEST_${target} ${srcs})
endfunction()

function(dbaccess_define_python_modules)
  get_property(srcs GLOBAL PROPERTY DBACCESS_PY_SOURCES)
  if(NOT srcs OR NOT EXISTS ${CMAKE_SOURCE_DIR}/module/module_entry.cc)
    return()
  endif()
  foreach(tag ${DBACCESS_PY_TAGS})
    _dbaccess_python_target(${tag})
  endforeach()
  get_property(gtests GLOBAL PROPERTY DBACCESS_PY3_GTESTS)
  if(DBACCESS_py3_LIBRARY)
    foreach(t ${gtests})
      get_property(tsrcs GLOBAL PROPERTY DBACCESS_PY3_GTEST_${t})
      dbaccess_add_gtest(${t} SOURCES ${tsrcs} LIBS dbaccess_py3 dbaccess_testing ${DBACCESS_py3_LIBRARY})
    endforeach()
  endif()
endfunction()
