# Install rules and the Debian package.
#
# The program Tavimbo and its help pages go into <prefix>/lib/tavimbo; the
# plug-in Sorbilan.so goes with its SampleData folder into
# <prefix>/lib/vst/Sorbilan, where VST 2 hosts look (they search the folders
# under lib/vst too), and finds the samples beside its own file. The program
# loads the plug-in from its current directory, so lib/tavimbo holds a
# relative link to it, and <prefix>/bin/tavimbo is a launcher that enters
# that folder first. The desktop entry with the performance files' MIME type,
# the AppStream metainfo, the icons, the manual page, the licence and the
# changelog go where a Debian system looks for them.
#
# Every rule belongs to the component "tavimbo". `make install` installs all
# components and lists the files in install_manifest.txt, which `make
# uninstall` reads. The package and the install tests install the component
# alone, so their own list (install_manifest_tavimbo.txt) leaves that one
# untouched. A rule added elsewhere must name the component too to be
# packaged.

include(GNUInstallDirs)

set(TAVIMBO_INSTALL_COMPONENT tavimbo)
set(TAVIMBO_INSTALL_PROGRAM_DIR lib/tavimbo)
set(TAVIMBO_INSTALL_PLUGIN_DIR lib/vst/Sorbilan)
set(TAVIMBO_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tavimbo)
set(TAVIMBO_APP_ID org.tavimbo.Tavimbo)
set(TAVIMBO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The launcher reaches the program folder from its own, so the tree works
# under any prefix and staged under DESTDIR.
file(RELATIVE_PATH TAVIMBO_BIN_TO_PROGRAM
  /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TAVIMBO_INSTALL_PROGRAM_DIR})
configure_file(${TAVIMBO_PACKAGING_DIR}/tavimbo.in ${CMAKE_BINARY_DIR}/packaging/tavimbo @ONLY)

# The manual page and the changelog, compressed as Debian keeps them (-n:
# without a time stamp, so that a rebuild makes the same bytes).
find_program(TAVIMBO_GZIP gzip REQUIRED)
set(TAVIMBO_COMPRESSED)
foreach(pair "tavimbo.1;tavimbo.1.gz" "changelog;changelog.Debian.gz")
  list(GET pair 0 plain)
  list(GET pair 1 packed)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${packed}
    COMMAND ${TAVIMBO_GZIP} -9nc ${TAVIMBO_PACKAGING_DIR}/${plain} > ${CMAKE_BINARY_DIR}/packaging/${packed}
    DEPENDS ${TAVIMBO_PACKAGING_DIR}/${plain}
    VERBATIM)
  list(APPEND TAVIMBO_COMPRESSED ${CMAKE_BINARY_DIR}/packaging/${packed})
endforeach()
add_custom_target(tavimbo_packaging_docs ALL DEPENDS ${TAVIMBO_COMPRESSED})

# The program folder's link to the plug-in, made in the build and installed
# as a link.
file(RELATIVE_PATH TAVIMBO_PROGRAM_TO_PLUGIN
  /prefix/${TAVIMBO_INSTALL_PROGRAM_DIR} /prefix/${TAVIMBO_INSTALL_PLUGIN_DIR}/Sorbilan.so)
file(CREATE_LINK ${TAVIMBO_PROGRAM_TO_PLUGIN} ${CMAKE_BINARY_DIR}/packaging/Sorbilan.so SYMBOLIC)

if(TARGET Tavimbo)
  install(TARGETS Tavimbo
    RUNTIME DESTINATION ${TAVIMBO_INSTALL_PROGRAM_DIR} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/help/
    DESTINATION ${TAVIMBO_INSTALL_PROGRAM_DIR}/help COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/tavimbo
    DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})

  # The desktop entry names the launcher by its absolute path, which is known
  # only when installing (`cmake --install --prefix` may change the prefix).
  set(TAVIMBO_DESKTOP_SCRIPT ${CMAKE_BINARY_DIR}/packaging/install_desktop_entry.cmake)
  file(WRITE ${TAVIMBO_DESKTOP_SCRIPT}
    "set(template \"${TAVIMBO_PACKAGING_DIR}/${TAVIMBO_APP_ID}.desktop.in\")\n"
    "set(staged \"${CMAKE_BINARY_DIR}/packaging/staged/${TAVIMBO_APP_ID}.desktop\")\n"
    "set(bindir \"${CMAKE_INSTALL_BINDIR}\")\n"
    "set(datadir \"${CMAKE_INSTALL_DATADIR}\")\n"
    [=[
set(TAVIMBO_LAUNCHER "${CMAKE_INSTALL_PREFIX}/${bindir}/tavimbo")
# Exec is a command line: a path with blanks or shell characters is quoted,
# with the characters the quotes do not cover escaped (and the escaping
# backslash doubled, as the entry's strings read a backslash as an escape).
set(TAVIMBO_LAUNCHER_EXEC "${TAVIMBO_LAUNCHER}")
if(TAVIMBO_LAUNCHER MATCHES "[ \t\"'\\<>~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\\\\\1" quoted "${TAVIMBO_LAUNCHER}")
  set(TAVIMBO_LAUNCHER_EXEC "\"${quoted}\"")
endif()
configure_file("${template}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${datadir}/applications"
  TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  FILES "${staged}")
]=])
  install(SCRIPT ${TAVIMBO_DESKTOP_SCRIPT} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  install(FILES ${TAVIMBO_PACKAGING_DIR}/${TAVIMBO_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  # Made from app/resources/icon128.png by tools/artwork/make_icons.py.
  install(DIRECTORY ${TAVIMBO_PACKAGING_DIR}/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  install(FILES ${TAVIMBO_PACKAGING_DIR}/${TAVIMBO_APP_ID}.mime.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${TAVIMBO_APP_ID}.xml
    COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/tavimbo.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/Sorbilan.so
    DESTINATION ${TAVIMBO_INSTALL_PROGRAM_DIR} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
endif()

install(FILES ${TAVIMBO_PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${TAVIMBO_INSTALL_DOC_DIR} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
install(TARGETS Sorbilan
  LIBRARY DESTINATION ${TAVIMBO_INSTALL_PLUGIN_DIR} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/SampleData
  DESTINATION ${TAVIMBO_INSTALL_PLUGIN_DIR} COMPONENT ${TAVIMBO_INSTALL_COMPONENT})

# `cmake --build <build> --target uninstall` removes the files the last
# install listed in install_manifest.txt (under $DESTDIR when it is set, as
# the install put them there), then the program folder's emptied
# directories and the plug-in's and the documentation's. Shared directories
# (bin, lib/vst, share/applications, the icon theme) stay, and so does
# anything the user added to the program's or the plug-in's folder.
# `cmake -DMANIFEST=<file> -P packaging/uninstall.cmake` reads another list.
set(TAVIMBO_UNINSTALL_SCRIPT ${CMAKE_BINARY_DIR}/packaging/uninstall.cmake)
file(WRITE ${TAVIMBO_UNINSTALL_SCRIPT}
  "set(ownDirs \"${TAVIMBO_INSTALL_PROGRAM_DIR};${TAVIMBO_INSTALL_PLUGIN_DIR};${TAVIMBO_INSTALL_DOC_DIR}\")\n" [=[
if(NOT MANIFEST)
  set(MANIFEST "${CMAKE_CURRENT_LIST_DIR}/../install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} is missing: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" files)
set(programDirs)
foreach(listed IN LISTS files)
  set(f "$ENV{DESTDIR}${listed}")
  if(IS_SYMLINK "${f}" OR EXISTS "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
      message(FATAL_ERROR "uninstall: could not remove ${f}")
    endif()
  else()
    message(STATUS "Already gone: ${f}")
  endif()
  foreach(programDir IN LISTS ownDirs)
    string(FIND "${f}" "/${programDir}/" at)
    if(at GREATER -1)
      string(LENGTH "/${programDir}" length)
      math(EXPR end "${at} + ${length}")
      string(SUBSTRING "${f}" 0 ${end} top)
      list(APPEND programDirs "${top}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES programDirs)
foreach(top IN LISTS programDirs)
  if(IS_DIRECTORY "${top}")
    # Deepest first, so each directory is empty when its turn comes.
    file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${top}/*")
    list(SORT dirs ORDER DESCENDING)
    foreach(d IN LISTS dirs ITEMS "${top}")
      if(IS_DIRECTORY "${d}" AND NOT IS_SYMLINK "${d}")
        file(GLOB left "${d}/*" "${d}/.*")
        if(NOT left)
          message(STATUS "Removing ${d}/")
          file(REMOVE_RECURSE "${d}")
        endif()
      endif()
    endforeach()
  endif()
endforeach()
file(REMOVE "${MANIFEST}")
]=])
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P ${TAVIMBO_UNINSTALL_SCRIPT}
  COMMENT "Removing the files of the last install"
  VERBATIM)

# The Debian package: `cmake --build <build> --target package`. Its
# dependencies on shared libraries come from dpkg-shlibdeps; the pieces the
# program loads at run time are named here: the dialog font and Qt's
# platform plug-ins. On Debian 12 the X11 (and offscreen) plug-in comes with
# libqt6gui6, which dpkg-shlibdeps names; qt6-qpa-plugins holds the others.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavimbo)
set(CPACK_PACKAGE_VENDOR "Tavimbo developers")
set(TAVIMBO_HOMEPAGE "https://tavimbo.org/" CACHE STRING "Homepage named in the Debian package")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAVIMBO_HOMEPAGE}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulator of a contactless instrument shaped like a standing figure")
# The summary above heads the package's long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tavimbo simulates a contactless electronic instrument whose body is a
standing figure, played with the mouse: the distance of the pitch hand from
the body sets the pitch, the mouse wheel or the keypad plus and minus keys
move the volume hand. Up to four instruments play together through a
built-in sine synthesizer or through the bundled VST 2 sampler plug-in
Sorbilan. Performances can be recorded, replayed, saved and loaded, and a
melody can be imported from a MIDI file, and a performance exported to
WAV, FLAC, Ogg Vorbis, Opus or MP3. Its windows speak Japanese.")
set(TAVIMBO_MAINTAINER "Tavimbo Maintainers <maintainers@tavimbo.org>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVIMBO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libasound2-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pulseaudio | pipewire-alsa")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${TAVIMBO_INSTALL_COMPONENT};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
