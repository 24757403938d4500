# The Debian package: `cmake --build <dir> --target package` or `cd <dir> && cpack -G DEB` makes
# varnel-config_<version>_<arch>.deb from the built programs. Besides what the programs install
# (cmake/app_resources.cmake), the package and `cmake --install` put in the man pages and the
# udev rule; the package adds the copyright and changelog files Debian asks for and the
# maintainer scripts that apply the udev rule. Linux only; included from the top CMakeLists.txt
# after cmake/app_resources.cmake.

include(GNUInstallDirs)

set(VARNEL_PACKAGE_MAINTAINER "Varnel Config team <varnel-config@example.org>" CACHE STRING
    "Maintainer field of the Debian package (placeholder)")

# The release date's other spellings: the changelog's RFC 2822 date and the copyright year.
string(SUBSTRING ${VARNEL_RELEASE_DATE} 0 4 VARNEL_RELEASE_YEAR)
execute_process(COMMAND date -u -R -d ${VARNEL_RELEASE_DATE}
                OUTPUT_VARIABLE VARNEL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE dateResult)
if(NOT dateResult EQUAL 0)
    message(FATAL_ERROR "date could not read the release date ${VARNEL_RELEASE_DATE}")
endif()

set(packagingDir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
find_program(GZIP gzip REQUIRED)

# Man pages and the changelog go in compressed, as Debian ships them; -n keeps the file's name
# and time out of the archive, so that the same sources give the same package.
function(varnel_gzip_file input output)
    get_filename_component(name ${output} NAME_WLE)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -E copy ${input} ${packagingDir}/gz/${name}
                       COMMAND ${GZIP} -9nf ${packagingDir}/gz/${name}
                       COMMAND ${CMAKE_COMMAND} -E rename ${packagingDir}/gz/${name}.gz ${output}
                       DEPENDS ${input}
                       VERBATIM)
endfunction()

set(manPages)
foreach(program varnel-config varnel-cli)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${program}.1.in ${packagingDir}/${program}.1 @ONLY)
    varnel_gzip_file(${packagingDir}/${program}.1 ${packagingDir}/${program}.1.gz)
    list(APPEND manPages ${packagingDir}/${program}.1.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/resources/deb/changelog.in ${packagingDir}/changelog @ONLY)
varnel_gzip_file(${packagingDir}/changelog ${packagingDir}/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/resources/deb/copyright.in ${packagingDir}/copyright @ONLY)
add_custom_target(varnel_package_files ALL DEPENDS ${manPages} ${packagingDir}/changelog.gz)
# `cmake --build build --target man`: the pages with the version and date filled in, to read with
# `man -l build/packaging/varnel-cli.1` before anything is installed.
add_custom_target(man DEPENDS ${manPages})

install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# udev reads /usr/lib/udev/rules.d (and /etc/udev/rules.d), not /usr/local: the package installs
# into /usr; after a plain `cmake --install` to /usr/local, copy the rule to /etc/udev/rules.d.
install(FILES ${PROJECT_SOURCE_DIR}/resources/70-varnel.rules DESTINATION lib/udev/rules.d)
install(FILES ${packagingDir}/copyright ${packagingDir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/varnel-config)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel-config)
set(CPACK_PACKAGE_VENDOR "The Varnel Config developers")
set(CPACK_PACKAGE_CONTACT ${VARNEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up and update a Varnel USB WSPR beacon transmitter")
set(CPACK_PACKAGE_DESCRIPTION
    "Varnel Config is the desktop program with which owners of the Varnel, a small
USB-powered WSPR beacon transmitter, set up their device. It finds the
device's serial port, connects, shows the firmware version and live status,
edits and saves the WSPR settings, shows the messages receivers will print
for them, updates the firmware from an Intel HEX file and runs an RF output
test.

The package also holds varnel-cli, which does the same from a terminal or a
script, and a udev rule that lets the logged-in user open the device's port
and keeps ModemManager off it.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VARNEL_REPOSITORY_URL})
# The libraries' packages, as dpkg-shlibdeps (dpkg-dev) finds them from the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's own texts (its boxes and standard buttons) in the user's language; without them
# the window is translated but those stay English. The earth's images for the "Who hears me?"
# map; without them the map is a plain graticule.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wx3.2-i18n, xplanet-images")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/deb/postinst
                                       ${PROJECT_SOURCE_DIR}/resources/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
set(VARNEL_PACKAGING ON)
