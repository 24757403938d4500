# The message catalogues: po/<lang>.po for every language listed in po/LINGUAS is compiled (and
# checked) with msgfmt -c into <build>/locale/<lang>/LC_MESSAGES/varnel-config.mo, where the
# program and the tests find it when they run from the build directory, and installed under
# share/locale. With tests on, two checks: the committed template is what the sources give, and
# every catalogue translates all of it.

find_program(MSGFMT_EXECUTABLE msgfmt)
find_program(MSGMERGE_EXECUTABLE msgmerge)
find_program(XGETTEXT_EXECUTABLE xgettext)

set(poDir ${PROJECT_SOURCE_DIR}/po)
set(linguas "")
if(EXISTS ${poDir}/LINGUAS)
    # One or more language codes a line, "#" starts a comment.
    file(STRINGS ${poDir}/LINGUAS linguasLines)
    foreach(line IN LISTS linguasLines)
        string(REGEX REPLACE "#.*" "" line "${line}")
        string(REGEX MATCHALL "[^ \t]+" codes "${line}")
        list(APPEND linguas ${codes})
    endforeach()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${poDir}/LINGUAS)

if(MSGFMT_EXECUTABLE AND TARGET varnel_gui)
    include(GNUInstallDirs)
    set(catalogues "")
    foreach(lang IN LISTS linguas)
        set(po ${poDir}/${lang}.po)
        set(moDir ${PROJECT_BINARY_DIR}/locale/${lang}/LC_MESSAGES)
        set(mo ${moDir}/varnel-config.mo)
        add_custom_command(
            OUTPUT ${mo}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${moDir}
            COMMAND ${MSGFMT_EXECUTABLE} -c -o ${mo} ${po}
            DEPENDS ${po}
            COMMENT "Compiling the ${lang} message catalogue"
            VERBATIM)
        list(APPEND catalogues ${mo})
        install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
    endforeach()
    add_custom_target(translations ALL DEPENDS ${catalogues})
    add_dependencies(varnel_gui translations)
elseif(TARGET varnel_gui)
    message(STATUS "msgfmt not found: the program is built without its translations")
endif()

if(VARNEL_BUILD_TESTS AND XGETTEXT_EXECUTABLE)
    add_test(NAME pot_up_to_date
             COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${XGETTEXT_EXECUTABLE}
                     -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
                     -DCOMMITTED=${poDir}/varnel-config.pot
                     -DFRESH=${CMAKE_CURRENT_BINARY_DIR}/po-check/varnel-config.pot
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_pot.cmake)
    set_tests_properties(pot_up_to_date PROPERTIES LABELS translations)
endif()
if(VARNEL_BUILD_TESTS AND MSGFMT_EXECUTABLE AND MSGMERGE_EXECUTABLE)
    add_test(NAME po_complete
             COMMAND ${CMAKE_COMMAND} -DMSGFMT=${MSGFMT_EXECUTABLE} -DMSGMERGE=${MSGMERGE_EXECUTABLE}
                     -DPO_DIR=${poDir} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/po-check
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_po.cmake)
    set_tests_properties(po_complete PROPERTIES LABELS translations)
endif()
