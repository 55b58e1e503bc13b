# Lays out the installation package in OUT, as the installer reads it from its
# working directory:
#   installer/license.txt, installer/webserver_config.txt
#   qv_admin_light.qvc                       the CGI program
#   qv_admin_light/*.*  and its bin, css, images, shtml, users (plain files)
#   qv_admin_installer [, qv_admin_installer_gui]
# Run as: cmake -DSOURCE=package -DOUT=dir -DPROGRAM=file -DINSTALLER=file [-DGUI=file] -P PackageLayout.cmake
foreach(var SOURCE OUT PROGRAM INSTALLER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "PackageLayout.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/installer")
set(data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(program_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(COPY "${SOURCE}/installer/license.txt" "${SOURCE}/installer/webserver_config.txt"
     DESTINATION "${OUT}/installer" FILE_PERMISSIONS ${data_mode})

# Only what the installer copies: plain files, nothing hidden, no deeper levels.
foreach(sub "" bin css images shtml users)
  set(from "${SOURCE}/qv_admin_light/${sub}")
  set(to "${OUT}/qv_admin_light/${sub}")
  file(MAKE_DIRECTORY "${to}")
  file(GLOB files LIST_DIRECTORIES false "${from}/*")
  foreach(f ${files})
    get_filename_component(name "${f}" NAME)
    if(NOT name MATCHES "^\\." AND NOT IS_DIRECTORY "${f}")
      file(COPY "${f}" DESTINATION "${to}" FILE_PERMISSIONS ${data_mode})
    endif()
  endforeach()
endforeach()

file(COPY "${PROGRAM}" DESTINATION "${OUT}" FILE_PERMISSIONS ${program_mode})
file(COPY "${INSTALLER}" DESTINATION "${OUT}" FILE_PERMISSIONS ${program_mode})
if(DEFINED GUI AND NOT GUI STREQUAL "")
  file(COPY "${GUI}" DESTINATION "${OUT}" FILE_PERMISSIONS ${program_mode})
endif()
