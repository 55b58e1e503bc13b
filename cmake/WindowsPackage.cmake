# The Windows ZIP (cpack -G ZIP in build-win/), laid out as the installation
# package that the installer works from: the CGI program, the installer
# (qv_admin_installer.exe: its window without options, its command line
# with them), installer/ with its page texts, and the data tree
# qv_admin_light/. Unpacked, the installer runs from that directory.
install(TARGETS qv_admin_light qv_admin_installer RUNTIME DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/package/installer DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/package/qv_admin_light DESTINATION . PATTERN ".keep" EXCLUDE)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qv_admin_light)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
