# Windows-only parts of the build, included by the top-level CMakeLists.txt
# after the layers exist: the engine DLL and the library DLL. (The platform
# layer chooses its own Win32 backends.)
#
# The product is two DLLs, as installed beside the host:
#   dbup.dll     the four exports, undecorated stdcall names (src/boundary/dbup.def);
#   dbupeng.dll  our dBASE engine, exporting the operations of e4api.h by name.
# dbup.dll imports the engine by name through an import library made by
# dlltool from a .def, exactly as it would import a vendor's engine DLL. The
# engine keeps a name of its own: the host ships its own engine DLL, which
# must never be replaced.
include(${CMAKE_CURRENT_LIST_DIR}/e4def.cmake)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_dbup_decorate ON)
  set(_dbup_dlltool_flags --kill-at -m i386)
else()
  set(_dbup_decorate OFF)
  set(_dbup_dlltool_flags -m i386:x86-64)
endif()

# --- the engine DLL and its import library -----------------------------------
if(TARGET dbup_engine_static)
  set(_eng_def ${CMAKE_BINARY_DIR}/dbupeng.def)
  dbup_write_engine_def(${PROJECT_SOURCE_DIR}/src/engine/e4api.h dbupeng.dll ${_eng_def}
                        ${_dbup_decorate})

  add_library(dbupeng SHARED ${PROJECT_SOURCE_DIR}/src/engine/e4dll_win32.cc ${_eng_def})
  set_target_properties(dbupeng PROPERTIES PREFIX "" OUTPUT_NAME dbupeng)
  target_link_libraries(dbupeng PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,dbup_engine_static>")
  target_link_options(dbupeng PRIVATE LINKER:--kill-at LINKER:--no-undefined)

  set(_eng_implib ${CMAKE_BINARY_DIR}/import/libdbupeng.a)
  add_custom_command(
    OUTPUT ${_eng_implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/import
    COMMAND ${DBUP_DLLTOOL} ${_dbup_dlltool_flags} -d ${_eng_def} -D dbupeng.dll -l ${_eng_implib}
    DEPENDS ${_eng_def}
    COMMENT "Import library of dbupeng.dll from its .def")
  add_custom_target(dbupeng_implib DEPENDS ${_eng_implib})

  # What dbup.dll links in place of the static engine (see src/engine).
  add_library(dbup_engine_import INTERFACE)
  target_include_directories(dbup_engine_import INTERFACE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(dbup_engine_import INTERFACE ${_eng_implib} dbup_platform)
  add_dependencies(dbup_engine_import dbupeng_implib dbupeng)
endif()

# --- dbup.dll -----------------------------------------------------------------
if(TARGET dbup AND TARGET dbupeng)
  set(_dbup_def ${CMAKE_BINARY_DIR}/dbup.def)
  file(READ ${PROJECT_SOURCE_DIR}/src/boundary/dbup.def _def_text)
  if(NOT _dbup_decorate)
    string(REGEX REPLACE "@[0-9]+" "" _def_text "${_def_text}")
  endif()
  file(CONFIGURE OUTPUT ${_dbup_def} CONTENT "${_def_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/src/boundary/dbup.def)
  target_sources(dbup PRIVATE ${_dbup_def} ${PROJECT_SOURCE_DIR}/src/boundary/dllmain_win32.cc)
  set_target_properties(dbup PROPERTIES PREFIX "" OUTPUT_NAME dbup)
  target_link_options(dbup PRIVATE LINKER:--kill-at LINKER:--no-undefined)

  # The engine choice itself is made once, by the dbup_engine interface
  # target in src/engine.
  set_property(TARGET dbup PROPERTY DBUP_IMPORTS_ENGINE ON)
endif()

# --- header-only packages of the build machine ----------------------------------
# Their CMake packages point at /usr/include, which holds the build machine's C
# library headers too; the cross compiler must see only the packages' own.
set(_dbup_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(_pkg nlohmann_json::nlohmann_json=nlohmann CLI11::CLI11=CLI)
  string(REPLACE "=" ";" _pkg "${_pkg}")
  list(GET _pkg 0 _target)
  list(GET _pkg 1 _dir)
  if(TARGET ${_target})
    get_target_property(_inc ${_target} INTERFACE_INCLUDE_DIRECTORIES)
    if(_inc)
      list(GET _inc 0 _inc)
    endif()
    if(_inc AND EXISTS ${_inc}/${_dir} AND NOT EXISTS ${_dbup_host_headers}/${_dir})
      file(MAKE_DIRECTORY ${_dbup_host_headers})
      file(CREATE_LINK ${_inc}/${_dir} ${_dbup_host_headers}/${_dir} SYMBOLIC)
    endif()
    set_target_properties(${_target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_dbup_host_headers})
  endif()
endforeach()
