# The Windows ZIP (cpack -G ZIP in build-win/), laid out as the installation
# package that the installer works from: the CGI program, installer/ with its
# page texts, and the data tree qv_admin_light/. The installer's Windows
# program joins it once it exists.
install(TARGETS qv_admin_light RUNTIME DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/package/installer DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/package/qv_admin_light DESTINATION . PATTERN ".keep" EXCLUDE)
if(TARGET qv_admin_installer)
  install(TARGETS qv_admin_installer RUNTIME DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qv_admin_light)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
