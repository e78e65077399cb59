# Installation (the program, its man page and completion: tools/CMakeLists.txt): the engine, host and component libraries with
# their public headers under include/tablewright/, a CMake package (find_package
# (Tablewright) gives Tablewright::engine and the others) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Installed name of each library target, in dependency order.
set(TW_INSTALLED_LIBRARIES
  tw_host_core host
  tw_parser parser
  tw_engine_format engine_format
  tw_engine engine
  tw_engine_sql sql
  tw_engine_dbi dbi
  tw_host_db host_db
  tw_component component
)

# The public headers: the table API, values, errors, environment, the call interface, the
# SQL session, the datasets and the component, and exactly the headers they include.
# Every other header of the tree is internal and stays out.
set(TW_PUBLIC_HEADERS
  component/qrvmodel.h
  component/qrvstatement.h
  component/qrvtablewright.h
  engine/dbi.h
  engine/bulk_load.h
  engine/descriptor.h
  engine/env.h
  engine/errors.h
  engine/format/field_type.h
  engine/format/names.h
  engine/sql/session.h
  engine/table.h
  engine/value.h
  host/classes.h
  host/db/db.h
  host/db/dbtables.h
  host/exceptions.h
  host/host_messages.h
)

set(TW_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR}/tablewright)
set(TW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tablewright)

set(tw_targets)
set(tw_pc_libs)
list(LENGTH TW_INSTALLED_LIBRARIES tw_n)
math(EXPR tw_last "${tw_n} - 1")
foreach(i RANGE 0 ${tw_last} 2)
  math(EXPR j "${i} + 1")
  list(GET TW_INSTALLED_LIBRARIES ${i} target)
  list(GET TW_INSTALLED_LIBRARIES ${j} name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME tablewright_${name})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${TW_INCLUDE_SUBDIR}>)
  list(APPEND tw_targets ${target})
  list(PREPEND tw_pc_libs -ltablewright_${name})
endforeach()

install(TARGETS ${tw_targets} EXPORT TablewrightTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header ${TW_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${TW_INCLUDE_SUBDIR}/${dir})
endforeach()

install(EXPORT TablewrightTargets NAMESPACE Tablewright:: DESTINATION ${TW_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TablewrightConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TablewrightConfig.cmake INSTALL_DESTINATION ${TW_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TablewrightConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TablewrightConfig.cmake
  ${PROJECT_BINARY_DIR}/TablewrightConfigVersion.cmake DESTINATION ${TW_CMAKE_DIR})

# pkg-config: the libraries are static, so their own dependencies go in Libs too.
string(JOIN " " TW_PC_LIBS ${tw_pc_libs})
set(TW_PC_PRIVATE "-lsqlite3")
# The prefix relative to the .pc file, so that an install moved elsewhere (or made with
# cmake --install --prefix) still finds its headers and libraries.
file(RELATIVE_PATH TW_PC_PREFIX /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tablewright.pc.in ${PROJECT_BINARY_DIR}/tablewright.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tablewright.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
